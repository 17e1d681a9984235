// Session descriptions: the one the host offers in its DESCRIBE reply, and the client's ANNOUNCE
// body, read into its attributes and the stream parameters the host then follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_version.h"

namespace standin {

struct DescribeOffer {
  bool hevc = false;
  bool av1 = false;
  bool ref_pic_invalidation = true;
  bool alternative = false;  // adds the x-ss-general words below
  uint32_t feature_flags = 0;
  uint32_t encryption_supported = 0;
  uint32_t encryption_requested = 0;
};

// Opus layouts the host offers: channel count, streams, coupled streams, mapping; the first row of
// a channel count is the normal layout, the second the high-quality one.
struct SurroundLayout {
  int channels, streams, coupled;
  std::string mapping;
};
const std::vector<SurroundLayout>& surround_layouts();

std::string build_describe_sdp(const DescribeOffer& offer);

struct AnnounceSdp {
  std::vector<std::pair<std::string, std::string>> attributes;  // a= lines in order, value trimmed
  std::string version, origin, session_name, timing, media;     // the v=, o=, s=, t=, m= values
  std::vector<std::string> problems;                            // departures from the expected form
  const std::string* get(std::string_view name) const;
  std::optional<long long> get_int(std::string_view name) const;
};
AnnounceSdp parse_announce(std::string_view body);

enum class Codec { H264, HEVC, AV1 };
std::string_view codec_name(Codec c);

// What the host does after ANNOUNCE, read from the client's attributes.
struct Negotiated {
  int width = 0, height = 0, fps = 60;
  int packet_size = 1024;
  Codec codec = Codec::H264;
  int audio_duration_ms = 5;
  int channels = 2;
  bool high_quality_audio = false;
  bool audio_encrypted = false;
  bool video_encrypted = false;
  bool control_short_iv = false;  // the 12-byte control IV, from encryptionEnabled bit 0x1
  uint32_t encryption_enabled = 0;
  int min_fec_packets = 0;
  int repair_percent = 0;  // 0 when the client names none
  int slices = 1;
  bool hdr = false;
  int bitrate_kbps = 0;  // the video rate the client asks for; 0 when it names none
};
Negotiated negotiate(const AnnounceSdp& sdp, const HostVersion& version);

}  // namespace standin
