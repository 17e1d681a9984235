/*
 * Runs the control stream on one thread of its own. The loop hands ENet events to the connect and
 * receive handlers, then sends whatever other threads queued in the shared outbox. Accepting a
 * peer fixes the state that later reads and writes depend on: encryption, IV form, send sequence,
 * start count and input reader. The host must be opened before the thread starts, and stopping
 * joins the thread before the ENet host goes away.
 */
#include "control_service.h"

#include <arpa/inet.h>

namespace standin {

ControlService::~ControlService() {
  stop();
}

bool ControlService::open(std::string* error) {
  ENetAddress a{};
  in_addr in{};
  inet_pton(AF_INET, ctx_.options.bind.c_str(), &in);
  // Both sides are in network byte order, so the address is copied as it is; the port beside it
  // stays in host order.
  a.host = in.s_addr;
  a.port = ctx_.options.control_port;
  // Four peer slots let a new client connect while an older one still holds its slot. The zeros
  // ask for ENet's full channel count and no bandwidth limits.
  host_ = enet_host_create(&a, 4, 0, 0, 0);
  if (!host_) {
    *error = "control port " + std::to_string(ctx_.options.control_port) + " could not be bound";
    return false;
  }
  // With port 0 the system picks the port, so the number is read back from the socket.
  ENetAddress bound{};
  enet_socket_get_address(host_->socket, &bound);
  ctx_.control_port = bound.port;
  return true;
}

void ControlService::start() {
  thread_ = std::thread([this] { loop(); });
}

// The join comes first because the loop uses host_ and peer_ until it returns. A second call, as
// from the destructor, finds no thread and a null host and does nothing.
void ControlService::stop() {
  ctx_.stopping = true;
  if (thread_.joinable()) thread_.join();
  if (host_) enet_host_destroy(host_);
  host_ = nullptr;
  peer_ = nullptr;
}

void ControlService::loop() {
  while (!ctx_.stopping) {
    ENetEvent ev;
    // The 10 ms wait bounds how long a queued host event or a stop request goes unnoticed on a
    // quiet connection.
    int r = enet_host_service(host_, &ev, 10);
    while (r > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) {
        on_connect(ev.peer, ev.data);
      } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
        // Only the current peer's disconnect clears the connection state; one from any other peer
        // is just logged.
        if (ev.peer == peer_) {
          peer_ = nullptr;
          ctx_.control_connected = false;
        }
        ctx_.log.emit("control_disconnect", Json().unum("data", ev.data));
      } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        if (ev.peer == peer_) on_receive(ev.packet->data, ev.packet->dataLength, ev.channelID);
        // A received packet belongs to this loop, so it is freed even when its peer was ignored.
        enet_packet_destroy(ev.packet);
      }
      r = enet_host_check_events(host_, &ev);
    }
    std::deque<ControlMessage> out;
    {
      std::lock_guard<std::mutex> lock(ctx_.mutex);
      // Swapping the queue out keeps the lock short: sending and logging happen after it is
      // released, in the order the events were posted.
      out.swap(ctx_.control_outbox);
    }
    for (const ControlMessage& m : out) send(m);
  }
  if (peer_) {
    enet_peer_disconnect_now(peer_, 0);
    enet_host_flush(host_);
  }
}

// An expected value of 0 means none was set, and any connect data is accepted. A refused peer
// leaves the current connection untouched.
void ControlService::on_connect(ENetPeer* peer, uint32_t data) {
  uint32_t expected_data;
  std::optional<Negotiated> negotiated;
  {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    expected_data = ctx_.connect_data;
    negotiated = ctx_.negotiated;
  }
  Json j;
  j.unum("connect_data", data).unum("channels", peer->channelCount);
  std::string refusal;
  if (ctx_.options.refuse_step == "control")
    refusal = "refused by --refuse control";
  else if (expected_data != 0 && data != expected_data)
    refusal = "connect data " + std::to_string(data) + " is not " + std::to_string(expected_data);
  if (!refusal.empty()) {
    ctx_.log.emit("control_refused", j.str("reason", refusal));
    enet_peer_disconnect_now(peer, 0);
    return;
  }
  // The newest client wins. ENet reuses its peer slots, so the same pointer can come back for a
  // new connection and must not be disconnected here.
  if (peer_ && peer_ != peer) enet_peer_disconnect_now(peer_, 0);
  peer_ = peer;
  encrypted_ = control_encrypted(ctx_.version());
  // Without a negotiated session the 16-byte IV form is used.
  short_iv_ = negotiated && negotiated->control_short_iv;
  send_sequence_ = 0;
  start_a_seen_ = 0;
  input_ = std::make_unique<InputReader>(ctx_.version(), ctx_.key, ctx_.input_iv);
  ctx_.control_connected = true;
  ctx_.log.emit("control_connect", j.boolean("encrypted", encrypted_)
                                       .str("iv", encrypted_ ? (short_iv_ ? "12-byte" : "16-byte") : "none")
                                       .str("generation", generation_name(ctx_.generation()))
                                       .boolean("announced", negotiated.has_value()));
}

void ControlService::on_receive(const uint8_t* data, size_t len, uint8_t channel) {
  if (!encrypted_) {
    auto m = control_parse_plain(data, len);
    if (!m) {
      ctx_.log.emit("control_bad", Json().str("error", "runt packet").unum("bytes", len));
      return;
    }
    on_message(*m, channel, false);
    return;
  }
  // The false says the client sealed this packet; send passes true for the host's side.
  ControlOpened o = control_open(ctx_.key, short_iv_, false, data, len);
  if (!o.message) {
    ctx_.log.emit("control_bad", Json().str("error", o.error).unum("bytes", len).unum("channel", channel));
    return;
  }
  on_message(*o.message, channel, true);
}

void ControlService::on_message(const ControlMessage& m, uint8_t channel, bool encrypted) {
  const ControlGeneration g = ctx_.generation();
  const ControlTypes& t = control_types(g);
  if (m.type == t.input_data) {
    // input_ is set here, since only packets from peer_ get this far and on_connect creates the
    // reader whenever it sets peer_.
    InputReader::Result r = input_->read(m.payload.data(), m.payload.size());
    // Counted before the result is checked, so undecodable input is included in the total.
    ctx_.input_packets++;
    if (!r.packet) {
      ctx_.log.emit("input_bad", Json().str("error", r.error).unum("bytes", m.payload.size()));
      return;
    }
    ctx_.log.emit("input", Json().unum("channel", channel).merge(*r.packet));
    return;
  }
  Json j = describe_client_message(g, m);
  j.unum("channel", channel).boolean("encrypted", encrypted);
  bool key_frame = false;
  if (m.type == t.start_a) {
    ++start_a_seen_;
    // Generations that ask for key frames directly repeat the first start message for it.
    bool direct = g == ControlGeneration::G3 || g == ControlGeneration::G4 || g == ControlGeneration::G7E;
    // On G4 the first start only starts and the second asks for a key frame; on G5 or G6 a repeat
    // changes nothing.
    if (start_a_seen_ > 1 && direct) key_frame = true;
    j.boolean("idr_request", start_a_seen_ > 1 && direct);
  } else if (m.type == t.invalidate_refs) {
    // Answered with a key frame, which ends a wait for invalidation as well as one for a key frame.
    key_frame = true;
  }
  if (key_frame) ctx_.key_frame_requested = true;
  ctx_.log.emit("control_message", j);
}

void ControlService::send(const ControlMessage& m) {
  Json j;
  j.hex("type", m.type).unum("length", m.payload.size()).str("payload", to_hex(m.payload));
  // An event without a peer is dropped and logged, not kept for the next connection.
  if (!peer_) {
    ctx_.log.emit("host_event_dropped", j.str("reason", "no control peer"));
    return;
  }
  Bytes wire;
  if (encrypted_) {
    // The sequence number moves on even when sealing fails, so no number is used twice within a
    // connection.
    auto sealed = control_seal(ctx_.key, short_iv_, send_sequence_++, true, m);
    if (!sealed) {
      ctx_.log.emit("host_event_dropped", j.str("reason", "encryption failed"));
      return;
    }
    wire = std::move(*sealed);
  } else {
    wire = control_frame_plain(m);
  }
  // ENet copies the bytes into the packet, so wire may go out of scope.
  enet_peer_send(peer_, 0, enet_packet_create(wire.data(), wire.size(), ENET_PACKET_FLAG_RELIABLE));
  enet_host_flush(host_);
  ctx_.log.emit("host_event", j.boolean("encrypted", encrypted_));
}

}  // namespace standin
