#pragma once
// The one stream of the process: its instance, the start through the core, the running handle
// with its input senders and round-trip estimate.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <base/expected.h>

#include "cancel_check.hpp"
#include "http/server_info.hpp"
#include "stream/bindings/handlers.hpp"
#include "stream/bindings/stream_error.hpp"

namespace halvex::stream {

class StreamConnection;
struct HostConnectInfo;
struct StreamSettings;

class StreamInstance {
 public:
  bool is_connection_active() const;
  // Calls off the start in progress on another thread, if there is one: the core's waits end, the
  // core undoes what it did and the start answers ConnectionFailed, also when its last stage had
  // just been done.
  void interrupt_start();

 private:
  friend class StreamConnection;
  friend base::Expected<StreamConnection, StreamError> start_connection(
      std::shared_ptr<StreamInstance>, HostConnectInfo, const StreamSettings&, std::unique_ptr<HostEventHandler>,
      std::unique_ptr<ConnectionProgressHandler>, std::unique_ptr<VideoDecodeHandler>,
      std::unique_ptr<AudioRenderHandler>, const CancelCheck&);
  mutable std::mutex mutex_;
  bool active_ = false;
  // From the claim of a start until the core's start has returned: only then is there a start to
  // call off, so that a call-off never reaches the core before or after one.
  bool starting_ = false;
  bool interrupted_ = false;  // the start in progress was called off
};

// The process-wide instance, created inactive on first use.
std::shared_ptr<StreamInstance> acquire_instance();

struct HostConnectInfo {
  std::string address;
  std::optional<std::string> gfe_version;
  std::optional<std::string> rtsp_session_url;
  std::optional<ApolloPermissions> apollo_permissions;
  ServerVersion app_version;
  uint32_t server_codec_mode_support = 0;
  std::array<uint8_t, 16> rikey{};
  uint32_t rikeyid = 0;
};

struct StreamSettings {
  int32_t colour_range = 0;
  int32_t remote_mode = 2;
  int32_t colour_space = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  int32_t refresh_rate_x100 = 0;
  int32_t bitrate_kbps = 0;
  int32_t packet_size = 1024;
  uint32_t encryption = 0xFFFFFFFF;
  uint32_t video_formats = 0;
  int32_t audio_channels = 2;
  int32_t audio_channel_mask = 0x3;
  uint16_t remote_controllers_bitmap = 0;
  bool sops = true;
  bool hdr = false;
  bool local_audio_play_mode = false;
  bool gcpersist = false;
};

using SendResult = base::Expected<void, StreamError>;

class StreamConnection {
 public:
  StreamConnection(StreamConnection&& other) noexcept = default;
  StreamConnection& operator=(StreamConnection&&) = delete;
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;
  // Stops the connection when it is still active.
  ~StreamConnection();

  // Ends the connection; the handle is spent afterwards.
  void stop() &&;

  const ServerVersion& server_version() const { return version_; }

  // Round-trip time and its variance.
  base::Expected<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>, StreamError> estimated_rtt() const;

  SendResult input_mouse_relative(int16_t dx, int16_t dy) const;
  SendResult input_mouse_absolute(int16_t x, int16_t y, int16_t reference_width, int16_t reference_height) const;
  SendResult input_mouse_button(uint8_t action, uint8_t button) const;
  SendResult input_key(int16_t key_code, uint8_t action, uint8_t modifiers) const;
  SendResult input_wheel(int8_t notches) const;
  SendResult input_wheel_fine(int16_t amount) const;
  SendResult input_hwheel(int8_t notches) const;
  SendResult input_hwheel_fine(int16_t amount) const;
  SendResult input_gamepad_state(uint8_t controller, uint16_t active_mask, uint32_t buttons, uint8_t left_trigger,
                                 uint8_t right_trigger, int16_t left_x, int16_t left_y, int16_t right_x,
                                 int16_t right_y) const;
  SendResult input_gamepad_arrival(uint8_t controller, uint16_t active_mask, uint8_t type, uint32_t buttons,
                                   uint16_t capabilities) const;

 private:
  friend base::Expected<StreamConnection, StreamError> start_connection(
      std::shared_ptr<StreamInstance>, HostConnectInfo, const StreamSettings&, std::unique_ptr<HostEventHandler>,
      std::unique_ptr<ConnectionProgressHandler>, std::unique_ptr<VideoDecodeHandler>,
      std::unique_ptr<AudioRenderHandler>, const CancelCheck&);
  StreamConnection(std::shared_ptr<StreamInstance> instance, ServerVersion version)
      : instance_(std::move(instance)), version_(version) {}
  void stop_now();

  std::shared_ptr<StreamInstance> instance_;
  ServerVersion version_;
};

// Starts the stream; returns when the core has run all its stages or failed. The handlers are
// consumed whatever the outcome; the application passes its listener for both listener kinds.
// `abandoned` tells whether the start was called off before it claimed the instance (a later
// call-off goes through StreamInstance::interrupt_start); such a start answers ConnectionFailed.
base::Expected<StreamConnection, StreamError> start_connection(std::shared_ptr<StreamInstance> instance,
                                                               HostConnectInfo info, const StreamSettings& settings,
                                                               std::unique_ptr<HostEventHandler> host_events,
                                                               std::unique_ptr<ConnectionProgressHandler> progress,
                                                               std::unique_ptr<VideoDecodeHandler> video,
                                                               std::unique_ptr<AudioRenderHandler> audio,
                                                               const CancelCheck& abandoned = {});

}  // namespace halvex::stream
