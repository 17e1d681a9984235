/*
 * Starts and stops the streaming core's connection and sends input through it. start_connection
 * claims the shared StreamInstance, translates the caller's settings into the core's structures,
 * installs the handlers and runs the core's start; the StreamConnection it returns undoes all of
 * this when stopped or destroyed. The flags active_, starting_ and interrupted_ are guarded by the
 * instance's mutex and decide who may start, interrupt or stop. Input methods forward to the core
 * and translate its result codes.
 */
#include "stream/bindings/connection.hpp"

#include <core.h>
#include <core_connection.h>
#include <core_input.h>

#include <cstdio>
#include <cstring>

#include "log.hpp"
#include "stream/bindings/bindings.hpp"

namespace halvex::stream {
namespace {

constexpr std::string_view kTarget = "halvex";

// The text as the core needs it, refused when a nul byte would cut it short.
base::Expected<std::string, StreamError> core_text(std::string text) {
  // The core takes C strings, which end at the first nul: "ab", nul, "c" would arrive as "ab", so
  // it is refused with position 2.
  const auto position = text.find('\0');
  if (position != std::string::npos) return base::unexpected(StreamError::string_nul(position, std::move(text)));
  return text;
}

// Zero is success and the unsupported code gets its own error kind; other results keep their
// number inside the error.
SendResult map_send(int result) {
  if (result == 0) return {};
  if (result == CORE_ERR_UNSUPPORTED) return base::unexpected(StreamError::of(StreamError::Kind::NotSupportedOnHost));
  return base::unexpected(StreamError::event_send(result));
}

}  // namespace

// The answer is a snapshot: the state may change as soon as the lock is released, so stop_now
// checks again under its own lock.
bool StreamInstance::is_connection_active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// Does nothing outside a start. The flag is needed besides the core call because HvStartConnection
// may still return 0, and start_connection then has to know that the start was called off. Holding
// the lock across both keeps starting_ from being cleared in between.
void StreamInstance::interrupt_start() {
  std::lock_guard lock(mutex_);
  if (!starting_) return;
  interrupted_ = true;
  HvInterruptConnection();
}

std::shared_ptr<StreamInstance> acquire_instance() {
  // The pointer is created once and never deleted, so the instance is still there for code that
  // runs during process exit.
  static std::shared_ptr<StreamInstance>* instance = new std::shared_ptr<StreamInstance>(new StreamInstance);
  return *instance;
}

base::Expected<StreamConnection, StreamError> start_connection(std::shared_ptr<StreamInstance> instance,
                                                               HostConnectInfo info, const StreamSettings& settings,
                                                               std::unique_ptr<HostEventHandler> host_events,
                                                               std::unique_ptr<ConnectionProgressHandler> progress,
                                                               std::unique_ptr<VideoDecodeHandler> video,
                                                               std::unique_ptr<AudioRenderHandler> audio,
                                                               const CancelCheck& abandoned) {
  std::shared_ptr<StreamInstance> handle_reference = instance;
  {
    // Check and claim share one lock, so of two simultaneous starts only one proceeds and the
    // other gets ConnectionAlreadyExists. Clearing interrupted_ keeps an earlier call-off from
    // cancelling this start.
    std::lock_guard lock(instance->mutex_);
    if (instance->active_) return base::unexpected(StreamError::of(StreamError::Kind::ConnectionAlreadyExists));
    instance->active_ = true;
    instance->starting_ = true;
    instance->interrupted_ = false;
  }

  // Gives the claim back on the early returns below; without it the instance would stay active and
  // refuse later starts. Once the StreamConnection exists, its stop takes over this duty.
  auto release_claim = [&] {
    std::lock_guard lock(instance->mutex_);
    instance->active_ = false;
    instance->starting_ = false;
  };
  auto address = core_text(std::move(info.address));
  if (!address) {
    release_claim();
    return base::unexpected(std::move(address).error());
  }
  const std::string version_text = info.app_version.to_text();
  std::optional<std::string> gfe_version;
  if (info.gfe_version) {
    auto text = core_text(std::move(*info.gfe_version));
    if (!text) {
      release_claim();
      return base::unexpected(std::move(text).error());
    }
    gfe_version = std::move(text).value();
  }
  std::optional<std::string> session_url;
  if (info.rtsp_session_url) {
    auto text = core_text(std::move(*info.rtsp_session_url));
    if (!text) {
      release_claim();
      return base::unexpected(std::move(text).error());
    }
    session_url = std::move(text).value();
  }

  // The structure holds bare pointers into address, version_text, gfe_version and session_url, so
  // those locals must stay alive and unmodified through HvStartConnection. The optional texts
  // become null when absent.
  SERVER_INFORMATION server{};
  server.hostAddressText = address->c_str();
  server.appVersionText = version_text.c_str();
  server.gfeVersionText = gfe_version ? gfe_version->c_str() : nullptr;
  server.sessionUrlText = session_url ? session_url->c_str() : nullptr;
  server.serverCodecModeSupport = static_cast<int32_t>(info.server_codec_mode_support);

  CORE_STREAM_SETTINGS core_settings{};
  core_settings.videoWidth = settings.width;
  core_settings.videoHeight = settings.height;
  core_settings.frameRate = settings.fps;
  core_settings.videoBitrateKbps = settings.bitrate_kbps;
  core_settings.maxPacketBytes = settings.packet_size;
  core_settings.remoteMode = settings.remote_mode;
  core_settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(settings.audio_channels & 0xFF, settings.audio_channel_mask);
  core_settings.videoFormatMask = static_cast<int32_t>(settings.video_formats);
  core_settings.refreshRateX100 = settings.refresh_rate_x100;
  core_settings.colourSpace = settings.colour_space;
  core_settings.colourRange = settings.colour_range;
  core_settings.encryptionMask = static_cast<int32_t>(settings.encryption);
  // Copies as many bytes as inputKey holds, so rikey must be at least that long.
  std::memcpy(core_settings.inputKey, info.rikey.data(), sizeof core_settings.inputKey);
  // The id is written most significant byte first: 0x01020304 becomes 01 02 03 04. Anything in
  // inputIv after these four bytes stays zero from the initialisation above.
  core_settings.inputIv[0] = static_cast<uint8_t>(info.rikeyid >> 24);
  core_settings.inputIv[1] = static_cast<uint8_t>(info.rikeyid >> 16);
  core_settings.inputIv[2] = static_cast<uint8_t>(info.rikeyid >> 8);
  core_settings.inputIv[3] = static_cast<uint8_t>(info.rikeyid);

  // Created before the handlers are installed, so that leaving this function from here on stops
  // the core, drops the handlers and releases the claim.
  StreamConnection connection(std::move(handle_reference), info.app_version);

  // Each handler is installed before its table is fetched; the video table in particular reads its
  // capability mask from the installed decoder.
  install_listeners(std::move(host_events), std::move(progress));
  CORE_LISTENER_TABLE listener_table = listener_callback_table();
  install_video_handler(std::move(video));
  CORE_VIDEO_TABLE video_table = video_callback_table();
  install_audio_handler(std::move(audio));
  CORE_AUDIO_TABLE audio_table = audio_callback_table();

  // The longest text is "0x" with eight digits and the closing nul, 11 bytes in all.
  char caps[16];
  std::snprintf(caps, sizeof caps, "0x%x", static_cast<unsigned>(video_table.videoCapabilityMask));
  log::emit(log::Level::Debug, kTarget, "",
            "HvStartConnection inputs: codec_mode_support=" +
                std::to_string(static_cast<int32_t>(info.server_codec_mode_support)) + " app_version=\"" +
                version_text + "\" video_caps=" + caps);

  // A call-off that came before the claim is seen here; a later one through interrupt_start.
  if (abandoned && abandoned()) instance->interrupt_start();
  // The mutex is not held here, so another thread can enter interrupt_start while the core is
  // starting.
  const int result =
      HvStartConnection(&server, &core_settings, &listener_table, &video_table, &audio_table, nullptr, 0, nullptr, 0);
  bool called_off = false;
  {
    // Clearing starting_ and reading interrupted_ under one lock leaves no gap: a call-off either
    // came before and is seen here, or comes later and interrupt_start ignores it.
    std::lock_guard lock(instance->mutex_);
    instance->starting_ = false;
    called_off = instance->interrupted_;
  }
  // On success active_ stays set and passes to the returned connection, whose stop clears it. A
  // start that succeeded but was called off is torn down below and reported as ConnectionFailed,
  // like a real failure.
  if (result == 0 && !called_off) return connection;
  if (result != 0) {
    log::emit(log::Level::Error, kTarget, "", "HvStartConnection failed with " + std::to_string(result));
  } else {
    log::emit(log::Level::Info, kTarget, "", "stream start called off after its last stage");
  }
  // The core's stop also ends a call-off that reached it.
  std::move(connection).stop();
  return base::unexpected(StreamError::of(StreamError::Kind::ConnectionFailed));
}

StreamConnection::~StreamConnection() {
  // The instance is null after stop(), so a connection that was stopped explicitly is not stopped
  // twice.
  if (instance_ && instance_->is_connection_active()) stop_now();
}

// Callable only on an rvalue, since it uses the connection up: the reference is dropped even if
// there was nothing left to stop.
void StreamConnection::stop() && {
  if (instance_ && instance_->is_connection_active()) stop_now();
  instance_.reset();
}

// Holds the lock for the whole teardown, so is_connection_active and new starts wait until it is
// finished.
void StreamConnection::stop_now() {
  std::lock_guard lock(instance_->mutex_);
  // Another party may have stopped the connection between the check and the lock.
  if (!instance_->active_) return;
  // The core stops first, so the handlers remain in place for whatever it still calls while
  // stopping. active_ is cleared last; otherwise a new start could install handlers that this
  // teardown then drops.
  core_stop_connection();
  clear_listeners();
  drop_video_handler();
  drop_audio_handler();
  instance_->active_ = false;
}

base::Expected<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>, StreamError>
StreamConnection::estimated_rtt() const {
  uint32_t rtt = 0;
  uint32_t variance = 0;
  // The core is asked first, and the connection's state only serves to explain a refusal:
  // ENetRequired while active, ConnectionFailed when stopped or without an instance.
  if (core_get_estimated_rtt(&rtt, &variance)) {
    return std::pair{std::chrono::milliseconds(rtt), std::chrono::milliseconds(variance)};
  }
  if (instance_ && instance_->is_connection_active())
    return base::unexpected(StreamError::of(StreamError::Kind::ENetRequired));
  return base::unexpected(StreamError::of(StreamError::Kind::ConnectionFailed));
}

// Like the input methods below, this does not check active_; whether the event could be sent is
// judged from the core's result alone.
SendResult StreamConnection::input_mouse_relative(int16_t dx, int16_t dy) const {
  return map_send(core_send_mouse_move(dx, dy));
}
SendResult StreamConnection::input_mouse_absolute(int16_t x, int16_t y, int16_t reference_width,
                                                  int16_t reference_height) const {
  return map_send(core_send_mouse_position(x, y, reference_width, reference_height));
}
SendResult StreamConnection::input_mouse_button(uint8_t action, uint8_t button) const {
  return map_send(core_send_mouse_button(action, button));
}
SendResult StreamConnection::input_key(int16_t key_code, uint8_t action, uint8_t modifiers) const {
  return map_send(core_send_keyboard_event(key_code, action, modifiers));
}
// An int8_t carries -128 to 127 notches, so a larger turn has to be split over several calls.
SendResult StreamConnection::input_wheel(int8_t notches) const {
  return map_send(core_send_scroll(notches));
}
SendResult StreamConnection::input_wheel_fine(int16_t amount) const {
  return map_send(core_send_high_res_scroll(amount));
}
SendResult StreamConnection::input_hwheel(int8_t notches) const {
  return map_send(core_send_hscroll(notches));
}
SendResult StreamConnection::input_hwheel_fine(int16_t amount) const {
  return map_send(core_send_high_res_hscroll(amount));
}
SendResult StreamConnection::input_gamepad_state(uint8_t controller, uint16_t active_mask, uint32_t buttons,
                                                 uint8_t left_trigger, uint8_t right_trigger, int16_t left_x,
                                                 int16_t left_y, int16_t right_x, int16_t right_y) const {
  // The casts only change the type to the core's signed parameters and keep the bits: a mask of
  // 0x8000 is passed as -32768, the same 16 bits.
  return map_send(core_send_multi_controller_state(controller, static_cast<int16_t>(active_mask),
                                                   static_cast<int32_t>(buttons), left_trigger, right_trigger, left_x,
                                                   left_y, right_x, right_y));
}
SendResult StreamConnection::input_gamepad_arrival(uint8_t controller, uint16_t active_mask, uint8_t type,
                                                   uint32_t buttons, uint16_t capabilities) const {
  return map_send(core_send_controller_arrival(controller, active_mask, type, buttons, capabilities));
}

}  // namespace halvex::stream
