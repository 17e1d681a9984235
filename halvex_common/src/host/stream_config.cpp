/*
 * Checks requested stream settings against the host's version and codecs, then trims the accepted
 * ones for a GameStream host. The refusals come before the first write to settings, and their
 * order decides which error is reported when several apply.
 */
#include "host/stream_config.hpp"

namespace halvex::host {
namespace {

// Video formats that are HEVC or AV1, in any profile.
constexpr uint32_t kHevcOrAv1Formats = 0xFF00;

base::Unexpected<StreamConfigError> refuse(StreamConfigError::Kind kind) {
  return base::unexpected(StreamConfigError{kind});
}

}  // namespace

base::Expected<void, StreamConfigError> check_stream_config(stream::StreamSettings& settings,
                                                            const ServerVersion& host_version,
                                                            std::string_view gfe_version,
                                                            ServerCodecModeSupport codec_support) {
  using Kind = StreamConfigError::Kind;
  const bool hevc_main10 = codec_support.contains(ServerCodecModeSupport::HEVC_MAIN10);
  const bool av1_main10 = codec_support.contains(ServerCodecModeSupport::AV1_MAIN10);
  const bool gamestream = host_version.server_type == ServerType::NvidiaGameStream;

  if (settings.hdr && !hevc_main10 && !av1_main10) return refuse(Kind::NotSupportedHdr);

  // Exactly 4096 is still allowed: 4096x2304 is not oversized, though its 2304 lines can fail the
  // height check below.
  const bool oversized = settings.width > 4096 || settings.height > 4096;
  if (oversized && !hevc_main10 && gamestream) return refuse(Kind::NotSupported4k);
  if (oversized && (settings.video_formats & kHevcOrAv1Formats) == 0) return refuse(Kind::NotSupported4kCodecMissing);
  if (settings.height > 2160 && gfe_version.starts_with("2.")) return refuse(Kind::NotSupported4kUpdateGfe);

  if (!gamestream) return {};

  // On GameStream, 2560x1440 at 120 fps leaves with fps 0 and sops false, while 1920x1080 at 60
  // leaves unchanged. A sops that came in false is not turned on.
  if (settings.fps > 60) settings.fps = 0;
  const bool preset_size = (settings.width == 1280 && settings.height == 720) ||
                           (settings.width == 1920 && settings.height == 1080) ||
                           (settings.width == 3840 && settings.height == 2160);
  if (!preset_size) settings.sops = false;
  return {};
}

}  // namespace halvex::host
