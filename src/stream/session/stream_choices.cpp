/*
 * Turns a stream target into an app and a settings value that has passed the host's configuration
 * check. choose_app drives the sequence: fetch the app list, pick a title, build the settings, ask
 * the host for its versions and codec support, then compare. The first step that fails ends it
 * with its own error kind. The encodings arrive as an argument, so requested_formats has to run
 * before it.
 */
#include "stream/session/stream_choices.h"

#include "host/stream_config.hpp"
#include "stream/session/start_error.h"

namespace orvane::stream {

namespace {

// Bytes outside A to Z pass through unchanged, so the bytes of a UTF-8 letter must match exactly.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  // Equal lengths keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr std::uint32_t kFullHdPixels = 1920u * 1080u;

}  // namespace

std::uint32_t pixel_count(const StreamTarget& target) {
  return target.width.value_or(kDefaultWidth) * target.height.value_or(kDefaultHeight);
}

std::uint32_t requested_formats(const StreamTarget& target, bool hevc_decoder_available) {
  namespace format = halvex::stream::VideoFormat;
  // Tested before the codec, so even an explicit "hevc" yields H.264 without a decoder.
  if (!hevc_decoder_available) return format::H264;
  // A named codec settles the choice whatever the size; the comparison is exact, so "HEVC" gives
  // H.264.
  if (target.codec) return *target.codec == "hevc" || *target.codec == "h265" ? format::H265 : format::H264;
  // Strictly more: 1920 x 1080 stays H.264, 1920 x 1081 gives H.265.
  return pixel_count(target) > kFullHdPixels ? format::H265 : format::H264;
}

std::optional<halvex::App> pick_app(const std::vector<halvex::App>& apps, const std::string& wanted) {
  // front() on an empty vector is undefined.
  if (apps.empty()) return std::nullopt;
  for (const auto& app : apps) {
    if (equal_ignoring_ascii_case(app.title, wanted)) return app;
  }
  return apps.front();
}

halvex::stream::StreamSettings settings_for(const StreamTarget& target, std::uint32_t formats) {
  halvex::stream::StreamSettings s;
  s.width = static_cast<std::int32_t>(target.width.value_or(kDefaultWidth));
  s.height = static_cast<std::int32_t>(target.height.value_or(kDefaultHeight));
  s.fps = static_cast<std::int32_t>(target.fps.value_or(kDefaultFps));
  // Hundredths: 60 fps becomes 6000.
  s.refresh_rate_x100 = s.fps * 100;
  s.bitrate_kbps = static_cast<std::int32_t>(target.bitrate_kbps.value_or(kDefaultBitrateKbps));
  s.packet_size = 1024;
  s.remote_mode = 2;
  s.video_formats = formats;
  s.colour_space = 1;
  s.colour_range = 0;
  s.encryption = 0xFFFFFFFFu;
  s.audio_channels = 2;
  s.audio_channel_mask = 0x3;
  s.remote_controllers_bitmap = 0;
  s.sops = true;
  s.hdr = false;
  s.local_audio_play_mode = false;
  s.gcpersist = false;
  return s;
}

base::Expected<ChosenApp, StartError> choose_app(halvex::host::StreamHost& host, const StreamTarget& target,
                                                 std::uint32_t formats) {
  auto apps = host.app_list();
  if (!apps) return start_failure(StartErrorKind::AppList, apps.error().text());
  auto app = pick_app(*apps, target.app.value_or(kDefaultAppTitle));
  if (!app) return start_failure(StartErrorKind::NoApp);
  auto settings = settings_for(target, formats);
  auto version = host.app_version();
  if (!version) return start_failure(StartErrorKind::Host, version.error().text());
  auto gfe = host.gfe_version();
  if (!gfe) return start_failure(StartErrorKind::Host, gfe.error().text());
  auto codecs = host.server_codec_mode_support();
  if (!codecs) return start_failure(StartErrorKind::Host, codecs.error().text());
  // The version call can succeed without a value, and the check then gets an empty text. A
  // mismatch carries just the numeric code as its detail.
  if (auto fits = halvex::host::check_stream_config(settings, *version, gfe->value_or(""), *codecs); !fits)
    return start_failure(StartErrorKind::SettingsMismatch, std::to_string(fits.error().code()));
  return ChosenApp{std::move(*app), settings};
}

}  // namespace orvane::stream
