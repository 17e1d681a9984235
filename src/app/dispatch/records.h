#pragma once
// The records that page commands carry as arguments, as the dispatcher hands them to command bodies.
// Optional fields stay absent when the page left them out or sent null; defaults belong to the bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::dispatch {

// What the page asks to stream (`target` of stream_start).
struct StreamTarget {
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> app;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<std::string> codec;
  std::optional<std::string> identity_key;
};

// Where the page wants the stream surface, in device pixels of the main window's client area.
struct SurfaceRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The service address the page discovered (argument of bootstrap_apply, answer of app_config).
struct Bootstrap {
  std::string api_base_url;
};

// One rented machine in the tray menu.
struct TrayLease {
  std::string machine_id;
  std::string label;
};

// The tray menu's texts in the page's current language.
struct TrayLabels {
  std::string show;
  std::string quit;
  std::string tooltip;
  std::optional<std::string> empty;
  std::optional<std::string> send_logs;
};

// The bitmap the page lays over the stream: RGBA rows, top to bottom.
struct Overlay {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool dismissable = false;
};

}  // namespace orvane::dispatch
