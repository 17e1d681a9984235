#pragma once
// The choices a stream set-up makes from the target: the video backend, the encodings to ask for,
// the app to stream and the settings handed to the launch and the engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "host/stream_host.hpp"
#include "http/launch.hpp"
#include "stream/bindings/connection.hpp"
#include "stream/common/video_backend.h"
#include "stream/session/start_error.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

// Width x height with the defaults, as an unsigned 32-bit product.
std::uint32_t pixel_count(const StreamTarget& target);

// HEVC when a decoder for it exists and the target asks for "hevc" or "h265", or names no codec and
// has more pixels than 1920 x 1080; else H.264. Never both.
std::uint32_t requested_formats(const StreamTarget& target, bool hevc_decoder_available);

// The first app whose title equals the wanted one (ASCII letters compared without case), else the
// first app; none when the list is empty.
std::optional<halvex::App> pick_app(const std::vector<halvex::App>& apps, const std::string& wanted);

// The settings the target asks for, before the host adjusts them.
halvex::stream::StreamSettings settings_for(const StreamTarget& target, std::uint32_t formats);

struct ChosenApp {
  halvex::App app;
  halvex::stream::StreamSettings settings;
};

// The app to stream on the host and the settings it accepts.
base::Expected<ChosenApp, StartError> choose_app(halvex::host::StreamHost& host, const StreamTarget& target,
                                                 std::uint32_t formats);

}  // namespace orvane::stream
