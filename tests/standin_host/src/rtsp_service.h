// The host's RTSP service: plain RTSP over TCP (one connection per request), the encrypted
// framing over TCP, and RTSP over reliable UDP (ENet) on the UDP port of the same number.
#pragma once

#include <enet/enet.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host_context.h"
#include "rtsp_message.h"

namespace standin {

class RtspService {
 public:
  explicit RtspService(HostContext& ctx) : ctx_(ctx) {}
  ~RtspService();
  RtspService(const RtspService&) = delete;
  RtspService& operator=(const RtspService&) = delete;

  // Binds the TCP listener and the ENet host to one port number; false with a reason on failure.
  bool open(std::string* error);
  void start();
  void stop();

  // One request, whatever carried it; `transport` is "tcp", "tcp-encrypted" or "enet". Sets
  // *close to ask the transport to drop the request without any reply.
  // `sequence` is the frame's sequence number on the encrypted transport.
  RtspReply handle(const RtspRequest& request, std::string_view transport, bool* close,
                   std::optional<uint32_t> sequence = std::nullopt);

 private:
  void tcp_loop();
  void serve_tcp(int fd);
  void enet_loop();
  void enet_receive(ENetPeer* peer, const uint8_t* data, size_t len);
  static std::string step_of(const RtspRequest& request);

  HostContext& ctx_;
  int listen_fd_ = -1;
  ENetHost* enet_ = nullptr;
  std::thread tcp_thread_, enet_thread_;
  uint32_t reply_sequence_ = 0;
  std::mutex handle_mutex_;  // the TCP and the ENet thread both hand requests to handle()
  int last_cseq_ = 0;
  std::map<ENetPeer*, RtspRequest> awaiting_body_;  // ENet requests whose body is the next packet
};

}  // namespace standin
