// The host end of the control stream: an ENet host on the control port that reads the client's
// messages (starts, pings, loss reports, key-frame and invalidation requests, input) and sends
// the host events it is told to.
#pragma once

#include <enet/enet.h>

#include <memory>
#include <thread>

#include "host_context.h"
#include "input_decode.h"

namespace standin {

class ControlService {
 public:
  explicit ControlService(HostContext& ctx) : ctx_(ctx) {}
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  bool open(std::string* error);
  void start();
  void stop();

 private:
  void loop();
  void on_connect(ENetPeer* peer, uint32_t data);
  void on_receive(const uint8_t* data, size_t len, uint8_t channel);
  void on_message(const ControlMessage& m, uint8_t channel, bool encrypted);
  void send(const ControlMessage& m);

  HostContext& ctx_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  std::thread thread_;
  bool encrypted_ = false;
  bool short_iv_ = false;
  uint32_t send_sequence_ = 0;
  int start_a_seen_ = 0;
  std::unique_ptr<InputReader> input_;
};

}  // namespace standin
