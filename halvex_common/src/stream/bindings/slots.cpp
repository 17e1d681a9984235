/*
 * Holds the handlers that the core's callbacks reach, since those callbacks carry no object of
 * their own. Installing fills a slot and clearing empties it, both under the mutex the trampolines
 * hold during a call. Either therefore waits for a running callback, and later callbacks find the
 * new content.
 */
#include "stream/bindings/slots.hpp"

#include "stream/bindings/bindings.hpp"

namespace halvex::stream {
namespace slots {

// Never destroyed: core threads may still call a trampoline while the process exits.
Listeners& listeners() {
  static auto* slot = new Listeners;
  return *slot;
}
Video& video() {
  static auto* slot = new Video;
  return *slot;
}
Audio& audio() {
  static auto* slot = new Audio;
  return *slot;
}

}  // namespace slots

void install_listeners(std::unique_ptr<HostEventHandler> host_events,
                       std::unique_ptr<ConnectionProgressHandler> progress) {
  auto& slot = slots::listeners();
  std::lock_guard lock(slot.mutex);
  // Both old listeners are destroyed before a new one moves in, and one lock covers the pair, so
  // no callback sees a mix of old and new.
  slot.host_events.reset();
  slot.progress.reset();
  slot.host_events = std::move(host_events);
  slot.progress = std::move(progress);
}

void install_video_handler(std::unique_ptr<VideoDecodeHandler> decoder) {
  auto& slot = slots::video();
  std::lock_guard lock(slot.mutex);
  slot.decoder.reset();
  slot.decoder = std::move(decoder);
}

void install_audio_handler(std::unique_ptr<AudioRenderHandler> player) {
  auto& slot = slots::audio();
  std::lock_guard lock(slot.mutex);
  slot.player.reset();
  slot.player = std::move(player);
}

void clear_listeners() {
  auto& slot = slots::listeners();
  std::lock_guard lock(slot.mutex);
  slot.host_events.reset();
  slot.progress.reset();
}

void drop_video_handler() {
  auto& slot = slots::video();
  std::lock_guard lock(slot.mutex);
  slot.decoder.reset();
}

void drop_audio_handler() {
  auto& slot = slots::audio();
  std::lock_guard lock(slot.mutex);
  slot.player.reset();
}

}  // namespace halvex::stream
