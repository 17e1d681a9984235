/*
 * Answers RTSP requests on two threads, one for TCP connections and one for ENet, both feeding a
 * single serialized handler. The handler notes departures from the expected protocol in the log,
 * builds the reply, and stores session, ping and negotiation state in the shared context under its
 * mutex. Each transport does its own framing and sends the reply the same way the request came.
 * Call open() successfully before start(); stop() ends the threads before it releases the sockets.
 */
#include "rtsp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "rtsp_crypt.h"

namespace standin {
namespace {

std::string random_token(size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Bytes r = random_bytes(n);
  std::string s;
  // The modulus must match the alphabet's length, 26 letters plus 10 digits.
  for (uint8_t b : r) s.push_back(alphabet[b % 36]);
  return s;
}

uint32_t random_u32() {
  Bytes r = random_bytes(4);
  return get_u32le(r.data(), 4, 0) | 1u;  // never 0, which means "no connect data"
}

// Reads until `done` says the buffer holds a whole message, the peer closes, or 5 s pass.
bool read_message(int fd, std::string& buf, const std::function<bool(const std::string&)>& done) {
  // The deadline covers the whole call, not each recv, so a peer sending single bytes cannot
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char chunk[16384];
  // The test runs before any read, so a message already complete in the buffer returns without
  // waiting for the socket.
  while (!done(buf)) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    // The 2 MiB cap leaves room above the parser's 64 KiB head and 1 MiB body limits.
    if (buf.size() > (2u << 20)) return false;
  }
  return true;
}

void send_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process; the remaining bytes are
    // then dropped.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n <= 0) return;
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string headers_json(const RtspRequest& r) {
  Json h;
  for (const RtspHeader& x : r.headers) h.str(x.name, x.value);
  return h.text();
}

std::string string_list(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + json_quote(items[i]);
  return s + "]";
}

}  // namespace

RtspService::~RtspService() {
  // Destroying a std::thread that is still joinable terminates the process, so the threads are
  // joined here at the latest.
  stop();
}

bool RtspService::open(std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, ctx_.options.bind.c_str(), &addr.sin_addr);
  // The TCP port is chosen first; the UDP port of the same number must then be free as well, so a
  // system-chosen port is tried a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    addr.sin_port = htons(ctx_.options.rtsp_port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      *error = "RTSP TCP port " + std::to_string(ctx_.options.rtsp_port) + ": " + strerror(errno);
      // The message above is built first because close() may change errno.
      close(fd);
      return false;
    }
    socklen_t len = sizeof addr;
    // Reads back the port actually bound, which differs from the requested one when that was 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    uint16_t port = ntohs(addr.sin_port);
    ENetAddress ea{};
    ea.host = addr.sin_addr.s_addr;
    ea.port = port;
    // Room for four peers with one channel each, and no bandwidth limits.
    ENetHost* host = enet_host_create(&ea, 4, 1, 0, 0);
    if (host) {
      listen_fd_ = fd;
      enet_ = host;
      ctx_.rtsp_port = port;
      return true;
    }
    close(fd);
    // A fixed port would only fail the same way again. With port 0, the next round asks the system
    // for a fresh one.
    if (ctx_.options.rtsp_port != 0) break;
  }
  *error = "RTSP UDP port could not be bound";
  return false;
}

// Both loops use the sockets that open() stored and capture this object, which must stay in place
// until stop() has joined them.
void RtspService::start() {
  tcp_thread_ = std::thread([this] { tcp_loop(); });
  enet_thread_ = std::thread([this] { enet_loop(); });
}

void RtspService::stop() {
  // The flag must be set before the joins, since both loops run until they see it. It lives in the
  // shared context, so other code reading it sees the stop as well.
  ctx_.stopping = true;
  if (tcp_thread_.joinable()) tcp_thread_.join();
  if (enet_thread_.joinable()) enet_thread_.join();
  // Sockets are released only after the joins, when neither loop can still be using them.
  // Resetting the handles makes a second stop() harmless.
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (enet_) enet_host_destroy(enet_);
  enet_ = nullptr;
}

std::string RtspService::step_of(const RtspRequest& r) {
  if (r.method == "OPTIONS") return "options";
  if (r.method == "DESCRIBE") return "describe";
  if (r.method == "ANNOUNCE") return "announce";
  if (r.method == "PLAY") return "play";
  // Only SETUP looks at the target: one containing "video" gives "setup-video", with "audio"
  // tested first.
  if (r.method == "SETUP") {
    if (r.target.find("audio") != std::string::npos) return "setup-audio";
    if (r.target.find("video") != std::string::npos) return "setup-video";
    if (r.target.find("control") != std::string::npos) return "setup-control";
  }
  return "unknown";
}

RtspReply RtspService::handle(const RtspRequest& req, std::string_view transport, bool* close,
                              std::optional<uint32_t> sequence) {
  // Held for the whole request, so CSeq checks and replies do not interleave between the threads.
  // The context mutex is taken inside it, in short sections; keep that order.
  std::lock_guard<std::mutex> serial(handle_mutex_);
  *close = false;
  const std::string step = step_of(req);
  const HostVersion& v = ctx_.version();
  // Problems are only collected for the log; they change neither the reply nor the state.
  std::vector<std::string> problems;
  RtspReply reply;

  const std::string* cseq = req.header("CSeq");
  // -1 marks a missing CSeq in the log; text that is not a number becomes 0.
  int cseq_value = cseq ? std::atoi(cseq->c_str()) : -1;
  if (!cseq)
    problems.push_back("no CSeq");
  else if (cseq_value != 1 && cseq_value != last_cseq_ + 1)
    problems.push_back("CSeq " + *cseq + " after " + std::to_string(last_cseq_));
  // Updated even after a mismatch, so one gap is reported once. After 3, both 4 and a restart at 1
  // pass, while 6 is noted and 7 then passes.
  if (cseq) last_cseq_ = cseq_value;
  const std::string* client_version = req.header("X-GS-ClientVersion");
  // Majors 3 to 6 map to 10 to 13; any other major expects 14.
  const int expected_client_version = v.major >= 3 && v.major <= 6 ? v.major + 7 : 14;
  if (!client_version)
    problems.push_back("no X-GS-ClientVersion");
  else if (*client_version != std::to_string(expected_client_version))
    problems.push_back("X-GS-ClientVersion " + *client_version + " where " + std::to_string(expected_client_version) +
                       " was expected");
  bool has_host = req.header("Host") != nullptr;
  if (transport == "enet" && has_host) problems.push_back("Host header over reliable UDP");
  if (transport != "enet" && !has_host) problems.push_back("no Host header over TCP");
  // The version decides first: the profile's scheme matters only when the version does not use
  // ENet.
  const std::string expected = rtsp_over_enet(v)                          ? "enet"
                               : ctx_.options.profile.scheme == "rtspenc" ? "tcp-encrypted"
                                                                          : "tcp";
  if (transport != expected)
    problems.push_back(std::string("transport ") + std::string(transport) + " where " + expected + " was expected");

  std::string session;
  {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    // Copied under the lock so the comparison below works on a stable value; it is empty until a
    // setup-audio step has assigned one.
    session = ctx_.session_id;
  }
  // setup-audio is exempt because its reply is what first hands out the session. The comparison is
  // exact, so the client must send the bare id without the ";timeout = 90" suffix.
  if (step == "setup-video" || step == "setup-control" || step == "announce" || step == "play") {
    const std::string* s = req.header("Session");
    if (!s)
      problems.push_back("no Session");
    else if (*s != session)
      problems.push_back("Session " + *s + " is not " + session);
  }
  if (step.rfind("setup", 0) == 0) {
    const std::string* t = req.header("Transport");
    // Below major 6 the value is a single blank, which the parser yields when two blanks follow
    // the colon.
    std::string want = v.major >= 6 ? "unicast;X-GS-ClientPort=50000-50001" : " ";
    if (!t || *t != want) problems.push_back("unexpected Transport");
    if (!req.header("If-Modified-Since")) problems.push_back("no If-Modified-Since");
  }

  // Echoed as received, before any refusal is decided, so refused replies carry it too.
  if (cseq) reply.headers.push_back({"CSeq", *cseq});
  // A refused step skips all branches below, so it assigns no session, negotiates nothing and does
  // not start playing.
  bool refused = !ctx_.options.refuse_step.empty() && step == ctx_.options.refuse_step;
  if (refused && ctx_.options.refuse_status == 0) {
    *close = true;
    // Status 0 appears only in the log, because both transports return before writing a reply when
    // *close is set.
    reply.status = 0;
  } else if (refused) {
    reply.status = ctx_.options.refuse_status;
    reply.reason = reason_text(reply.status);
  } else if (step == "options") {
    reply.headers.push_back({"Public", "OPTIONS DESCRIBE SETUP ANNOUNCE PLAY"});
  } else if (step == "describe") {
    if (!req.header("Accept")) problems.push_back("no Accept");
    DescribeOffer offer;
    offer.hevc = ctx_.options.offer_hevc;
    offer.av1 = ctx_.options.offer_av1;
    offer.ref_pic_invalidation = ctx_.options.offer_rfi;
    offer.alternative = v.alternative();
    offer.feature_flags = ctx_.options.profile.ss_feature_flags;
    offer.encryption_supported = ctx_.options.profile.encryption_supported;
    offer.encryption_requested = ctx_.options.profile.encryption_requested;
    reply.body = build_describe_sdp(offer);
    reply.headers.push_back({"Content-Type", "application/sdp"});
    // Serializing does not add this header, and over ENet the body follows in a packet of its own,
    // so the length must be stated here.
    reply.headers.push_back({"Content-Length", std::to_string(reply.body.size())});
  } else if (step == "setup-audio") {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    // An existing session id is kept, so a repeated setup gets the same answer. The lock spans
    // both assignment and use of the values.
    if (ctx_.session_id.empty()) ctx_.session_id = to_hex(random_bytes(8));
    if (v.alternative() && ctx_.audio_ping_payload.empty()) ctx_.audio_ping_payload = random_token(16);
    reply.headers.push_back({"Session", ctx_.session_id + ";timeout = 90"});
    reply.headers.push_back({"Transport", "server_port=" + std::to_string(ctx_.audio_port)});
    if (v.alternative()) reply.headers.push_back({"X-SS-Ping-Payload", ctx_.audio_ping_payload});
  } else if (step == "setup-video") {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    if (v.alternative() && ctx_.video_ping_payload.empty()) ctx_.video_ping_payload = random_token(16);
    reply.headers.push_back({"Session", ctx_.session_id + ";timeout = 90"});
    reply.headers.push_back({"Transport", "server_port=" + std::to_string(ctx_.video_port)});
    if (v.alternative()) reply.headers.push_back({"X-SS-Ping-Payload", ctx_.video_ping_payload});
  } else if (step == "setup-control") {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    // Zero stands for "not chosen yet", which works because random_u32() sets the lowest bit.
    if (v.alternative() && ctx_.connect_data == 0) ctx_.connect_data = random_u32();
    reply.headers.push_back({"Session", ctx_.session_id + ";timeout = 90"});
    reply.headers.push_back({"Transport", "server_port=" + std::to_string(ctx_.control_port)});
    if (v.alternative()) reply.headers.push_back({"X-SS-Connect-Data", std::to_string(ctx_.connect_data)});
  } else if (step == "announce") {
    const std::string* ct = req.header("Content-type");
    if (!ct || *ct != "application/sdp") problems.push_back("Content-type is not application/sdp");
    // Parsed even if the content type was wrong; that is only noted.
    AnnounceSdp sdp = parse_announce(req.body);
    Negotiated n = negotiate(sdp, v);
    Json attrs;
    for (const auto& [name, value] : sdp.attributes) attrs.str(name, value);
    Json neg;
    neg.num("width", n.width)
        .num("height", n.height)
        .num("fps", n.fps)
        .num("packet_size", n.packet_size)
        .str("codec", codec_name(n.codec))
        .num("audio_duration_ms", n.audio_duration_ms)
        .num("channels", n.channels)
        .boolean("audio_encrypted", n.audio_encrypted)
        .boolean("video_encrypted", n.video_encrypted)
        .boolean("control_short_iv", n.control_short_iv)
        .unum("encryption_enabled", n.encryption_enabled)
        .num("min_fec_packets", n.min_fec_packets)
        .num("repair_percent", n.repair_percent);
    ctx_.log.emit("announce", Json()
                                  .str("origin", sdp.origin)
                                  .str("media", sdp.media)
                                  .raw("attributes", attrs.text())
                                  .raw("negotiated", neg.text())
                                  .raw("problems", string_list(sdp.problems)));
    // Parsing, negotiating and logging are done by now, so the context is locked just to publish
    // the result.
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    ctx_.negotiated = n;
  } else if (step == "play") {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    // Set under the mutex before notifying, so a thread that checks the flag and waits with that
    // mutex cannot miss the change.
    ctx_.playing = true;
    ctx_.changed.notify_all();
  } else {
    reply.status = 400;
    reply.reason = reason_text(400);
  }

  Json line;
  line.str("transport", transport);
  // Only encrypted requests carry a frame sequence; for others the field is left out.
  if (sequence) line.unum("sequence", *sequence);
  ctx_.log.emit("rtsp_request", line.str("method", req.method)
                                    .str("target", req.target)
                                    .str("step", step)
                                    .num("cseq", cseq_value)
                                    .raw("headers", headers_json(req))
                                    .unum("body_bytes", req.body.size())
                                    .num("status", reply.status)
                                    .raw("problems", string_list(problems)));
  return reply;
}

void RtspService::tcp_loop() {
  while (!ctx_.stopping) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout lets the loop notice a stop without a new connection. Clients are served
    // one after another on this thread, so one that sends slowly holds up the next.
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_tcp(fd);
    close(fd);
  }
}

void RtspService::serve_tcp(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // One buffer serves all reads below, so bytes that arrive together with the first one are kept.
  std::string buf;
  // The first byte tells the framings apart: an encrypted frame starts with its top bit set.
  if (!read_message(fd, buf, [](const std::string& b) { return !b.empty(); })) return;
  const bool encrypted = (static_cast<uint8_t>(buf[0]) & 0x80) != 0;
  std::string plain;
  std::optional<uint32_t> sequence;
  if (encrypted) {
    // The length test comes first because rtsp_frame_total() reads four bytes. For a 29-byte
    // frame, reading goes on until 29 bytes are there.
    bool whole = read_message(fd, buf, [](const std::string& b) {
      return b.size() >= 4 && b.size() >= rtsp_frame_total(reinterpret_cast<const uint8_t*>(b.data()));
    });
    RtspOpened o = rtsp_open(ctx_.key, reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), kFromClient);
    // An unfinished read is reported as such, whatever error opening the partial buffer gave.
    if (!whole || o.error != RtspOpenError::None) {
      ctx_.log.emit("rtsp_bad", Json()
                                    .str("transport", "tcp-encrypted")
                                    .str("error", whole ? rtsp_open_error_text(o.error) : "incomplete frame")
                                    .unum("bytes", buf.size()));
      return;
    }
    plain = std::move(o.plain);
    sequence = o.sequence;
  } else {
    // The result is not needed: after a timeout or early close, the parse below finds the request
    // incomplete and logs it. Malformed text also ends the reading at once.
    read_message(fd, buf, [](const std::string& b) { return parse_rtsp_request(b).status != RtspParse::Incomplete; });
    plain = buf;
  }
  RtspParseResult parsed = parse_rtsp_request(plain);
  // A connection carries exactly one request, so leftover bytes count as an error.
  if (parsed.status != RtspParse::Complete || parsed.consumed != plain.size()) {
    ctx_.log.emit("rtsp_bad", Json()
                                  .str("transport", encrypted ? "tcp-encrypted" : "tcp")
                                  .str("error", parsed.status == RtspParse::Complete ? "excess bytes after the request"
                                                : parsed.error.empty()               ? "incomplete request"
                                                                                     : parsed.error)
                                  .unum("bytes", plain.size()));
    return;
  }
  bool drop = false;
  RtspReply reply = handle(parsed.request, encrypted ? "tcp-encrypted" : "tcp", &drop, sequence);
  if (drop) return;
  std::string text = serialize_reply(reply);
  if (encrypted) {
    // The counter runs on across connections and starts at 1. All replies share key and direction
    // letter, so a repeated number would repeat the IV, which GCM forbids under one key.
    auto sealed = rtsp_seal(ctx_.key, ++reply_sequence_, kFromHost, text);
    if (sealed) send_all(fd, sealed->data(), sealed->size());
  } else {
    send_all(fd, text.data(), text.size());
  }
  // Ends the sending side so the client sees end of stream right after the reply.
  shutdown(fd, SHUT_WR);
}

void RtspService::enet_loop() {
  while (!ctx_.stopping) {
    ENetEvent ev;
    int r = enet_host_service(enet_, &ev, 50);
    // Zero means no event within 50 ms and a negative value an error; both lead back to the stop
    // check.
    if (r <= 0) continue;
    if (ev.type == ENET_EVENT_TYPE_CONNECT) {
      ctx_.log.emit("rtsp_enet_connect", Json().unum("connect_data", ev.data).unum("channels", ev.peer->channelCount));
    } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
      // ENet reuses peer slots, so a head left here could swallow the first packet of a later
      // client as its body.
      awaiting_body_.erase(ev.peer);
      ctx_.log.emit("rtsp_enet_disconnect");
    } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
      enet_receive(ev.peer, ev.packet->data, ev.packet->dataLength);
      // A received packet belongs to the receiver. It can go now because enet_receive() copies the
      // bytes it keeps.
      enet_packet_destroy(ev.packet);
    }
  }
}

void RtspService::enet_receive(ENetPeer* peer, const uint8_t* data, size_t len) {
  RtspRequest request;
  // A head stored earlier makes this packet its body, without parsing it. The entry is removed
  // first, so the packet after it is read as a new head.
  if (auto it = awaiting_body_.find(peer); it != awaiting_body_.end()) {
    request = std::move(it->second);
    awaiting_body_.erase(it);
    request.body.assign(reinterpret_cast<const char*>(data), len);
  } else {
    std::string text(reinterpret_cast<const char*>(data), len);
    RtspParseResult head = parse_rtsp_head(text);
    if (head.status != RtspParse::Complete) {
      ctx_.log.emit(
          "rtsp_bad",
          Json().str("transport", "enet").str("error", head.error.empty() ? "incomplete request" : head.error));
      return;
    }
    request = std::move(head.request);
    size_t declared = 0;
    // Text without leading digits yields 0 and is treated as having no body.
    if (const std::string* cl = request.header("Content-Length")) declared = std::strtoul(cl->c_str(), nullptr, 10);
    if (head.consumed < text.size()) {
      // Over reliable UDP the body travels as a packet of its own.
      ctx_.log.emit("rtsp_bad", Json().str("transport", "enet").str("error", "body in the head packet"));
      // The request is still answered, with the bytes after the head taken as its body.
      request.body = text.substr(head.consumed);
    } else if (declared > 0) {
      // No reply goes out yet; handle() runs when the peer's next packet brings the body.
      awaiting_body_[peer] = std::move(request);
      return;
    }
  }
  bool drop = false;
  RtspReply reply = handle(request, "enet", &drop);
  if (drop) return;
  std::string head = serialize_reply(reply, false);
  // ENet copies the data when it creates a packet without the no-allocate flag, so the local
  // strings may go out of scope. Reliable packets on one channel arrive in order, head before
  // body.
  enet_peer_send(peer, 0, enet_packet_create(head.data(), head.size(), ENET_PACKET_FLAG_RELIABLE));
  if (!reply.body.empty())
    enet_peer_send(peer, 0, enet_packet_create(reply.body.data(), reply.body.size(), ENET_PACKET_FLAG_RELIABLE));
  // Sends the queued packets now rather than at the next service call.
  enet_host_flush(enet_);
}

}  // namespace standin
