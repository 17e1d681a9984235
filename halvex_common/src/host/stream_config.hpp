#pragma once
// Whether a host can serve the stream settings the application asks for, checked before launch.
#include <string_view>

#include <base/expected.h>

#include "host/host_error.hpp"
#include "http/server_info.hpp"
#include "stream/bindings/connection.hpp"

namespace halvex::host {

// Refuses settings the host cannot serve, leaving them as they were. Accepted settings for a
// GameStream host are adjusted to what it takes: fps above 60 becomes 0, and sops is cleared
// unless the size is 1280x720, 1920x1080 or 3840x2160. gfe_version may be empty.
base::Expected<void, StreamConfigError> check_stream_config(stream::StreamSettings& settings,
                                                            const ServerVersion& host_version,
                                                            std::string_view gfe_version,
                                                            ServerCodecModeSupport codec_support);

}  // namespace halvex::host
