#pragma once
// "/applist", "/launch", "/resume" and "/cancel": the launch query and the four reply readers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/expected.h>

#include "http/reply_error.hpp"

namespace halvex {

class QueryWriter;

struct LaunchRequest {
  std::string extra_parameters;
  uint32_t app_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  bool sops = false;
  bool hdr = false;
  std::array<uint8_t, 16> rikey{};
  uint32_t rikeyid = 0;
  bool local_audio_play_mode = false;
  uint32_t audio_channels = 0;
  uint32_t audio_channel_mask = 0;
  int32_t remote_controllers_bitmap = 0;
  bool gcpersist = false;

  void write_query(QueryWriter& writer) const;
};

// Never shows the remote-input key.
std::string to_string(const LaunchRequest& record);

// "WIDTHxHEIGHTxFPS".
std::string_view format_launch_mode(uint32_t width, uint32_t height, uint32_t fps, std::array<char, 35>& buffer);

// application/x-www-form-urlencoded pairs of a text.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

using AppId = uint32_t;

struct App {
  AppId id = 0;
  std::string title;
  bool is_hdr_supported = false;
  bool operator==(const App&) const = default;
};

struct AppListResponse {
  std::vector<App> apps;
};

// The record with its fields, as logs show it.
std::string to_string(const AppListResponse& record);
struct LaunchResponse {
  uint32_t game_session = 0;
  std::optional<std::string> rtsp_session_url;
};

// The record with its fields, as logs show it.
std::string to_string(const LaunchResponse& record);
struct ResumeResponse {
  uint32_t resume = 0;
  std::optional<std::string> rtsp_session_url;
};

// The record with its fields, as logs show it.
std::string to_string(const ResumeResponse& record);
struct CancelResponse {
  bool cancelled = false;
};

// The record with its fields, as logs show it.
std::string to_string(const CancelResponse& record);

base::Expected<AppListResponse, ResponseError> parse_app_list(std::string_view body);
base::Expected<LaunchResponse, ResponseError> parse_launch_response(std::string_view body);
base::Expected<ResumeResponse, ResponseError> parse_resume_response(std::string_view body);
base::Expected<CancelResponse, ResponseError> parse_cancel_response(std::string_view body);

// Request records for the HTTP client.
struct AppListRequest {
  static constexpr std::string_view kPath = "/applist";
  static constexpr bool kLogBody = true;
  using Reply = AppListResponse;
  void write_query(QueryWriter&) const {}
  static base::Expected<Reply, ResponseError> read(std::string_view body) { return parse_app_list(body); }
};
struct CancelRequest {
  static constexpr std::string_view kPath = "/cancel";
  static constexpr bool kLogBody = true;
  using Reply = CancelResponse;
  void write_query(QueryWriter&) const {}
  static base::Expected<Reply, ResponseError> read(std::string_view body) { return parse_cancel_response(body); }
};
struct LaunchRecord {
  static constexpr std::string_view kPath = "/launch";
  static constexpr bool kLogBody = true;
  using Reply = LaunchResponse;
  const LaunchRequest& request;
  void write_query(QueryWriter& w) const { request.write_query(w); }
  static base::Expected<Reply, ResponseError> read(std::string_view body) { return parse_launch_response(body); }
};
struct ResumeRecord {
  static constexpr std::string_view kPath = "/resume";
  static constexpr bool kLogBody = true;
  using Reply = ResumeResponse;
  const LaunchRequest& request;
  void write_query(QueryWriter& w) const { request.write_query(w); }
  static base::Expected<Reply, ResponseError> read(std::string_view body) { return parse_resume_response(body); }
};

}  // namespace halvex
