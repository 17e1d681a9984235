/*
 * Ties the services of one host together around a shared context and turns a test's text commands
 * into state changes or control messages. Opening binds the ports, which the start-up line then
 * reports; starting sets the services running, and stopping ends them before ENet is shut down. A
 * command that makes a host event only queues it in the context, and the control thread sends it
 * later.
 */
#include "host.h"

#include <sstream>
#include <vector>

namespace standin {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Base 0 lets the prefix choose: "16" and "0x10" are both 16, while "010" is 8. The whole word
// must be used up, so "12x" fails, and *out is left alone on failure.
bool to_number(const std::string& text, uint32_t* out) {
  try {
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    // The range check matters where unsigned long is 64 bits and stoul itself would accept more.
    if (used != text.size() || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The services are built on ctx_, which is declared before them in the class, so it is constructed
// first and destroyed last.
Host::Host(const Options& options, EventLog& log) : ctx_(options, log), rtsp_(ctx_), control_(ctx_), media_(ctx_) {
  if (options.key_given) {
    ctx_.key = options.rikey;
  } else {
    Bytes k = random_bytes(16);
    std::copy(k.begin(), k.end(), ctx_.key.begin());
  }
  ctx_.key_id = options.key_given ? options.rikeyid : get_u32le(random_bytes(4).data(), 4, 0);
  // Derived from key_id, so it has to come after the id is settled.
  ctx_.input_iv = input_iv_for(ctx_.key_id);
}

Host::~Host() {
  stop();
}

bool Host::open(std::string* error) {
  if (enet_initialize() != 0) {
    *error = "ENet could not be initialised";
    return false;
  }
  // The first failure ends the chain, so the later services are not opened and *error keeps the
  // message of the one that failed. ENet has to be initialised before the control port is bound.
  return control_.open(error) && media_.open(error) && rtsp_.open(error);
}

void Host::start() {
  started_ = true;
  rtsp_.start();
  control_.start();
  media_.start();
  ctx_.log.emit("start", Json()
                             .str("profile", ctx_.options.profile.name)
                             .str("version", ctx_.version().text())
                             .str("generation", generation_name(ctx_.generation()))
                             .str("session_url", session_url()));
}

void Host::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  if (!started_) return;
  started_ = false;
  // Raised before the first service is stopped, so the control thread can already wind down while
  // RTSP is being stopped.
  ctx_.stopping = true;
  rtsp_.stop();
  control_.stop();
  media_.stop();
  // Comes after control_.stop(), which destroys the ENet host.
  enet_deinitialize();
  ctx_.log.emit("stop", Json()
                            .unum("frames_sent", ctx_.frames_sent)
                            .unum("audio_packets_sent", ctx_.audio_packets_sent)
                            .unum("input_packets", ctx_.input_packets));
}

std::string Host::session_url() const {
  return ctx_.options.profile.scheme + "://" + ctx_.options.bind + ":" + std::to_string(ctx_.rtsp_port);
}

std::string Host::start_line() const {
  Json j;
  j.str("profile", ctx_.options.profile.name)
      .str("version", ctx_.version().text())
      .num("rtsp", ctx_.rtsp_port)
      .num("control", ctx_.control_port)
      .num("video", ctx_.video_port)
      .num("audio", ctx_.audio_port)
      .str("session_url", session_url());
  // A key the test did not choose has to reach it somehow; this fixture only serves loopback.
  if (!ctx_.options.key_given) j.str("rikey", to_hex(ctx_.key.data(), 16)).unum("rikeyid", ctx_.key_id);
  return j.text();
}

// Arguments are checked before the command name, so an unknown command with a bad argument is
// answered with "not a number".
std::string Host::command(const std::string& line, bool* quit) {
  *quit = false;
  std::vector<std::string> w = words(line);
  Json answer;
  if (w.empty()) return answer.str("cmd", "").boolean("ok", false).str("error", "empty command").text();
  answer.str("cmd", w[0]);
  std::vector<uint32_t> n;
  for (size_t i = 1; i < w.size(); ++i) {
    uint32_t v = 0;
    // Skipping the word keeps the numbers in place: "terminate short 5" and "terminate 5 short"
    // both give 5 as the first number.
    if (w[i] == "short") continue;
    if (!to_number(w[i], &v)) return answer.boolean("ok", false).str("error", "not a number: " + w[i]).text();
    n.push_back(v);
  }
  // Missing arguments take the fallback. The casts below keep only the low bits, so a controller
  // of 65537 becomes 1.
  auto arg = [&](size_t i, uint32_t fallback) { return i < n.size() ? n[i] : fallback; };
  const ControlGeneration g = ctx_.generation();
  std::optional<ControlMessage> m;
  const std::string& c = w[0];
  if (c == "quit") {
    *quit = true;
    return answer.boolean("ok", true).text();
  } else if (c == "status") {
    // negotiated and playing need the lock; the other values are atomics.
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    return answer.boolean("ok", true)
        .boolean("announced", ctx_.negotiated.has_value())
        .boolean("playing", ctx_.playing)
        .boolean("control_connected", ctx_.control_connected)
        .unum("frames_sent", ctx_.frames_sent)
        .unum("audio_packets_sent", ctx_.audio_packets_sent)
        .unum("input_packets", ctx_.input_packets)
        .boolean("video_frozen", ctx_.video_frozen)
        .text();
  } else if (c == "key-frame") {
    ctx_.key_frame_requested = true;
    return answer.boolean("ok", true).text();
  } else if (c == "freeze-video" || c == "thaw-video") {
    ctx_.video_frozen = c == "freeze-video";
    return answer.boolean("ok", true).text();
  } else if (c == "rumble") {
    m = make_rumble(g, static_cast<uint16_t>(arg(0, 0)), static_cast<uint16_t>(arg(1, 0)),
                    static_cast<uint16_t>(arg(2, 0)));
  } else if (c == "hdr") {
    std::array<uint16_t, 13> meta{};
    // Gives 1000 to 1012, a different value in each field, so a mixed-up field shows.
    for (size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<uint16_t>(1000 + i);
    m = make_hdr_mode(g, arg(0, 1) != 0, ctx_.version().alternative(), meta);
  } else if (c == "terminate") {
    // Any other word would have failed as a number above, so a match here is the argument itself.
    bool short_form = line.find("short") != std::string::npos;
    // The default reason is above 0xFFFF, so a bare "terminate short" still sends the u32 form.
    m = make_termination(g, arg(0, 0x80030023u), short_form);
  } else if (c == "trigger-rumble") {
    m = make_trigger_rumble(g, static_cast<uint16_t>(arg(0, 0)), static_cast<uint16_t>(arg(1, 0)),
                            static_cast<uint16_t>(arg(2, 0)));
  } else if (c == "motion") {
    m = make_motion_request(g, static_cast<uint16_t>(arg(0, 0)), static_cast<uint8_t>(arg(1, 1)),
                            static_cast<uint16_t>(arg(2, 100)));
  } else if (c == "led") {
    m = make_led(g, static_cast<uint16_t>(arg(0, 0)), static_cast<uint8_t>(arg(1, 0)), static_cast<uint8_t>(arg(2, 0)),
                 static_cast<uint8_t>(arg(3, 0)));
  } else if (c == "adaptive-triggers") {
    std::array<uint8_t, 10> left{}, right{};
    // Left holds 1 to 10 and right 0x10 to 0x19, so the two sides cannot be confused.
    for (size_t i = 0; i < 10; ++i) {
      left[i] = static_cast<uint8_t>(i + 1);
      right[i] = static_cast<uint8_t>(0x10 + i);
    }
    m = make_adaptive_triggers(g, static_cast<uint16_t>(arg(0, 0)), static_cast<uint8_t>(arg(1, 0)),
                               static_cast<uint8_t>(arg(2, 0)), static_cast<uint8_t>(arg(3, 0)), left, right);
  } else {
    return answer.boolean("ok", false).str("error", "unknown command").text();
  }
  if (!m) return answer.boolean("ok", false).str("error", "this host generation has no such message").text();
  if (!ctx_.control_connected) return answer.boolean("ok", false).str("error", "no control peer").text();
  // The type and payload are copied into the answer before the message is moved away.
  answer.hex("type", m->type).str("payload", to_hex(m->payload));
  // An ok answer means queued, not sent: if the peer leaves before the control thread takes the
  // message, it is dropped and logged.
  ctx_.post_control(std::move(*m));
  return answer.boolean("ok", true).text();
}

}  // namespace standin
