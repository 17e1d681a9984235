#pragma once
// The process-wide handler slots and the tables of trampolines the core calls through.
#include <core.h>

#include <memory>
#include <string>

#include "stream/bindings/handlers.hpp"

namespace halvex::stream {

void install_listeners(std::unique_ptr<HostEventHandler> host_events,
                       std::unique_ptr<ConnectionProgressHandler> progress);
void install_video_handler(std::unique_ptr<VideoDecodeHandler> decoder);
void install_audio_handler(std::unique_ptr<AudioRenderHandler> player);
void clear_listeners();
void drop_video_handler();
void drop_audio_handler();

// Sets the log-line sink and returns the listener trampolines.
CORE_LISTENER_TABLE listener_callback_table();
// The video trampolines and the capability mask of the installed decoder, read once now.
CORE_VIDEO_TABLE video_callback_table();
CORE_AUDIO_TABLE audio_callback_table();

// The capability bits the core is told for a decoder's answer.
int video_capability_mask(const std::optional<DecoderCapabilities>& capabilities);

// A finished core line as the listener sees it: invalid UTF-8 replaced by U+FFFD, every trailing
// carriage return and line feed removed.
std::string clean_log_line(const char* line);

// Formats a core diagnostic into a bounded buffer and hands it on (the core's onLogLine).
void log_message_trampoline(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds the application's record of a core decode unit, checking what the core hands over.
EncodedFrame encoded_frame_from_core(const CORE_ENCODED_FRAME& frame);

}  // namespace halvex::stream
