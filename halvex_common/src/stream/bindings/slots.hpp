#pragma once
// The three handler slots, each a mutex over its content, shared by the trampolines of this folder.
#include <memory>
#include <mutex>

#include "stream/bindings/handlers.hpp"

namespace halvex::stream::slots {

struct Listeners {
  std::mutex mutex;
  std::unique_ptr<HostEventHandler> host_events;
  std::unique_ptr<ConnectionProgressHandler> progress;
};

struct Video {
  std::mutex mutex;
  std::unique_ptr<VideoDecodeHandler> decoder;
};

struct Audio {
  std::mutex mutex;
  std::unique_ptr<AudioRenderHandler> player;
};

Listeners& listeners();
Video& video();
Audio& audio();

}  // namespace halvex::stream::slots
