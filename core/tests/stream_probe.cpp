// orvane-stream-probe: runs one connection of the streaming core against a host (in the tests,
// the stand-in host) and reports everything the core tells it as JSON lines on standard output.
//
//   --url URL --version A.B.C.D [--address 127.0.0.1] [--rikey HEX --rikeyid N]
//   [--width W --height H --fps F --bitrate KBPS --packet-size N --encryption-mask M]
//   [--formats MASK] [--codec-support MASK] [--channels C] [--seconds S]
//   [--no-traffic-ms MS --no-frame-ms MS]
//
// Lines: stage_begin, stage_done, stage_error, connected (with the video socket's port),
// terminated, log, rumble, hdr, trigger_rumble, motion, led, trigger_effect, quality, video_setup,
// frame (index, key, bytes, fnv of the decode unit with trailing zero bytes cut off), audio_init,
// input (a sender's result), stopping, stopped (with the thread counts), and a final result.
//
// Commands on standard input, one per line, once connected: "input" sends a set of events the
// host supports, "input-unsupported" one it may not; "stop" ends the connection. The connection
// also ends when the core reports a termination, when standard input closes, or after --seconds.
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_connection.h"
#include "core_input.h"
#include "core_instance.h"
#include "core_video.h"
#include "video_stream.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex g_out_mutex;
std::mutex g_state_mutex;
std::condition_variable g_state_changed;
int g_terminated = 1;  // 1: not terminated; any other value is the code
bool g_has_terminated = false;
int g_frames = 0;
int g_audio_packets = 0;
int g_audio_lost = 0;

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void emit(const std::string& body) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::printf("{%s}\n", body.c_str());
  std::fflush(stdout);
}

std::string kv(const char* k, long long v) {
  return quote(k) + ":" + std::to_string(v);
}
std::string kv(const char* k, const std::string& v) {
  return quote(k) + ":" + quote(v);
}

void on_stage_begin(int stage) {
  emit(kv("ev", "stage_begin") + "," + kv("stage", stage) + "," + kv("name", core_stage_name(stage)));
}
void on_stage_done(int stage) {
  emit(kv("ev", "stage_done") + "," + kv("stage", stage));
}
void on_stage_error(int stage, int code) {
  emit(kv("ev", "stage_error") + "," + kv("stage", stage) + "," + kv("code", code));
}
// The local port of the video socket rides along, for tests that send it datagrams of their own.
void on_connected() {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  getsockname(core_instance.videoStream.udpSocket, reinterpret_cast<sockaddr*>(&local), &length);
  emit(kv("ev", "connected") + "," + kv("video_port", ntohs(local.sin_port)));
}
void on_terminated(int code) {
  emit(kv("ev", "terminated") + "," + kv("code", code));
  std::lock_guard<std::mutex> lock(g_state_mutex);
  g_has_terminated = true;
  g_terminated = code;
  g_state_changed.notify_all();
}
void on_log(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::string text = buf;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  emit(kv("ev", "log") + "," + kv("text", text));
}
void on_rumble(uint16_t c, uint16_t lo, uint16_t hi) {
  emit(kv("ev", "rumble") + "," + kv("controller", c) + "," + kv("low", lo) + "," + kv("high", hi));
}
void on_quality(int status) {
  emit(kv("ev", "quality") + "," + kv("status", status));
}
void on_hdr(uint8_t enabled) {
  emit(kv("ev", "hdr") + "," + kv("enabled", enabled));
}
void on_trigger_rumble(uint16_t c, uint16_t l, uint16_t r) {
  emit(kv("ev", "trigger_rumble") + "," + kv("controller", c) + "," + kv("left", l) + "," + kv("right", r));
}
void on_motion(uint16_t c, uint8_t kind, uint16_t rate) {
  emit(kv("ev", "motion") + "," + kv("controller", c) + "," + kv("kind", kind) + "," + kv("rate", rate));
}
void on_led(uint16_t c, uint8_t r, uint8_t g, uint8_t b) {
  emit(kv("ev", "led") + "," + kv("controller", c) + "," + kv("r", r) + "," + kv("g", g) + "," + kv("b", b));
}
void on_trigger_effect(uint16_t c, uint8_t flags, uint8_t lk, uint8_t rk, const uint8_t*, const uint8_t*) {
  emit(kv("ev", "trigger_effect") + "," + kv("controller", c) + "," + kv("flags", flags) + "," + kv("left_kind", lk) +
       "," + kv("right_kind", rk));
}

int video_setup(int format, int width, int height, int fps, void*, int) {
  emit(kv("ev", "video_setup") + "," + kv("format", format) + "," + kv("width", width) + "," + kv("height", height) +
       "," + kv("fps", fps));
  return 0;
}

int submit_decode_unit(CORE_ENCODED_FRAME* frame) {
  std::vector<uint8_t> bytes;
  int chunks = 0;
  for (CORE_FRAME_CHUNK* c = frame->chunkList; c; c = c->next, ++chunks)
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(c->bytes),
                 reinterpret_cast<const uint8_t*>(c->bytes) + c->byteCount);
  int total = static_cast<int>(bytes.size());
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  char fnv[16];
  std::snprintf(fnv, sizeof fnv, "0x%08x", h);
  emit(kv("ev", "frame") + "," + kv("index", frame->frameIndex) + "," + kv("key", frame->frameKind == 1 ? 1 : 0) + "," +
       kv("bytes", static_cast<long long>(bytes.size())) + "," + kv("total_bytes", frame->totalBytes) + "," +
       kv("unit_bytes", total) + "," + kv("chunks", chunks) + "," + kv("fnv", std::string(fnv)));
  std::lock_guard<std::mutex> lock(g_state_mutex);
  ++g_frames;
  g_state_changed.notify_all();
  return 0;
}

int audio_init(int config, const OpusMultistreamConfig* opus, void*, int) {
  emit(kv("ev", "audio_init") + "," + kv("config", config) + "," + kv("channels", opus->channel_count) + "," +
       kv("streams", opus->streams) + "," + kv("coupled", opus->coupled_streams) + "," +
       kv("samples_per_frame", opus->samples_per_frame));
  return 0;
}

// The stand-in's Opus bytes carry their sequence number: byte 1 is (sequence x 13 + 5) mod 256.
int g_audio_last = -1;
int g_audio_gaps = 0;
void audio_play(const char* data, int length) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  if (data == nullptr || length == 0) {
    ++g_audio_lost;
    if (g_audio_last >= 0) g_audio_last = (g_audio_last + 1) & 0xFF;
    return;
  }
  ++g_audio_packets;
  if (length >= 2) {
    int sequence = ((static_cast<uint8_t>(data[1]) - 5) * 197) & 0xFF;
    if (g_audio_last >= 0 && sequence != ((g_audio_last + 1) & 0xFF)) ++g_audio_gaps;
    g_audio_last = sequence;
  }
  // The counts so far, every tenth packet, for a test that waits until enough audio has played.
  if (g_audio_packets % 10 == 0) {
    emit(kv("ev", "audio") + "," + kv("packets", g_audio_packets) + "," + kv("gaps", g_audio_gaps));
  }
}

struct ProbeThread {
  std::string tid;
  std::string name;
};

// The process's threads, by task id and name.
std::vector<ProbeThread> threads() {
  std::vector<ProbeThread> found;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name = "?";
      if (FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
        char text[64] = "";
        if (std::fgets(text, sizeof text, f) != nullptr) name = text;
        std::fclose(f);
      }
      while (!name.empty() && name.back() == '\n') name.pop_back();
      found.push_back({e->d_name, name});
    }
    closedir(d);
  }
  return found;
}

// Threads that were not there at the baseline. Counting by task id rather than by number keeps a
// thread that was still leaving at the baseline (a joined thread lingers in /proc for a moment)
// from hiding one of the core's that stayed.
std::vector<std::string> threads_since(const std::vector<ProbeThread>& baseline) {
  std::vector<std::string> names;
  for (const ProbeThread& t : threads()) {
    bool known = false;
    for (const ProbeThread& b : baseline) known = known || b.tid == t.tid;
    if (!known) names.push_back(t.name);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

void send_input(bool unsupported) {
  struct Sent {
    const char* what;
    int rc;
  };
  std::vector<Sent> sent;
  if (unsupported) {
    sent.push_back({"hscroll", core_send_hscroll(1)});
  } else {
    sent.push_back({"keyboard_down", core_send_keyboard_event(0x41, 3, 0)});
    sent.push_back({"keyboard_up", core_send_keyboard_event(0x41, 4, 0)});
    sent.push_back({"mouse_button_down", core_send_mouse_button(7, 1)});
    sent.push_back({"mouse_button_up", core_send_mouse_button(8, 1)});
    sent.push_back({"scroll", core_send_high_res_scroll(120)});
    sent.push_back({"mouse_move", core_send_mouse_move(5, -3)});
  }
  for (const Sent& s : sent) emit(kv("ev", "input") + "," + kv("what", s.what) + "," + kv("rc", s.rc));
}

// Reads one command line from standard input, waiting at most timeout_ms; "" on time-out, "eof"
// when the input closed.
std::string read_command(int timeout_ms) {
  static std::string buffer;
  for (;;) {
    size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "";
    char chunk[256];
    ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) return "eof";
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool hex16(const char* text, uint8_t out[16]) {
  if (std::strlen(text) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    char b[3] = {text[2 * i], text[2 * i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(b, &end, 16);
    if (*end) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, version = "7.1.431.0", address = "127.0.0.1";
  uint8_t key[16] = {0};
  uint32_t key_id = 0;
  int width = 1280, height = 720, fps = 60, bitrate = 20000, packet_size = 1024, encryption = 0;
  int formats = CORE_VIDEO_FORMAT_H264, codec_support = CORE_VIDEO_FORMAT_H264, channels = 2;
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--url")
      url = next();
    else if (a == "--version")
      version = next();
    else if (a == "--address")
      address = next();
    else if (a == "--rikey") {
      if (!hex16(next(), key)) {
        std::fprintf(stderr, "--rikey: 32 hex digits\n");
        return 2;
      }
    } else if (a == "--rikeyid")
      key_id = static_cast<uint32_t>(std::strtoul(next(), nullptr, 0));
    else if (a == "--width")
      width = std::atoi(next());
    else if (a == "--height")
      height = std::atoi(next());
    else if (a == "--fps")
      fps = std::atoi(next());
    else if (a == "--bitrate")
      bitrate = std::atoi(next());
    else if (a == "--packet-size")
      packet_size = std::atoi(next());
    else if (a == "--encryption-mask")
      encryption = static_cast<int>(std::strtol(next(), nullptr, 0));
    else if (a == "--formats")
      formats = static_cast<int>(std::strtol(next(), nullptr, 0));
    else if (a == "--codec-support")
      codec_support = static_cast<int>(std::strtol(next(), nullptr, 0));
    else if (a == "--channels")
      channels = std::atoi(next());
    else if (a == "--seconds")
      seconds = std::atoi(next());
    else if (a == "--no-traffic-ms")
      core_instance.videoTiming.noTrafficLimitMs = std::atoi(next());
    else if (a == "--no-frame-ms")
      core_instance.videoTiming.noFrameLimitMs = std::atoi(next());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }

  SERVER_INFORMATION server{};
  server.hostAddressText = address.c_str();
  server.appVersionText = version.c_str();
  server.gfeVersionText = "3.23.0.74";
  server.sessionUrlText = url.empty() ? nullptr : url.c_str();
  server.serverCodecModeSupport = codec_support;

  CORE_STREAM_SETTINGS settings{};
  settings.videoWidth = width;
  settings.videoHeight = height;
  settings.frameRate = fps;
  settings.videoBitrateKbps = bitrate;
  settings.maxPacketBytes = packet_size;
  settings.remoteMode = CORE_REMOTE_MODE_AUTO;
  settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(channels, channels == 2 ? 0x3 : 0x3F);
  settings.videoFormatMask = formats;
  settings.refreshRateX100 = 6000;
  settings.encryptionMask = encryption;
  std::memcpy(settings.inputKey, key, 16);
  for (int i = 0; i < 4; ++i) settings.inputIv[i] = static_cast<uint8_t>(key_id >> (24 - 8 * i));

  CORE_LISTENER_TABLE listener{on_stage_begin, on_stage_done, on_stage_error,   on_connected, on_terminated,
                               on_log,         on_rumble,     on_quality,       on_hdr,       on_trigger_rumble,
                               on_motion,      on_led,        on_trigger_effect};
  CORE_VIDEO_TABLE video{video_setup, nullptr, nullptr, nullptr, submit_decode_unit, 0};
  CORE_AUDIO_TABLE audio{audio_init, nullptr, nullptr, nullptr, audio_play, 0};

  // A sanitizer may add a helper thread of its own with the process's first thread; make that
  // happen before the baseline is counted.
  std::thread([] {}).join();
  const std::vector<ProbeThread> baseline = threads();
  int start = HvStartConnection(&server, &settings, &listener, &video, &audio, nullptr, 0, nullptr, 0);
  if (start == 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (g_has_terminated) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::string command = read_command(50);
      if (command == "stop" || command == "eof") break;
      if (command == "input") send_input(false);
      if (command == "input-unsupported") send_input(true);
    }
    emit(kv("ev", "stopping") + "," + kv("threads", static_cast<int>(threads().size())));
    core_stop_connection();
  }
  // The termination thread is detached; give it a moment to end before counting.
  std::vector<std::string> left = threads_since(baseline);
  for (int i = 0; i < 50 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = threads_since(baseline);
  }
  emit(kv("ev", "stopped") + "," + kv("left_threads", static_cast<int>(left.size())) + "," +
       kv("left_names", joined(left)));
  std::lock_guard<std::mutex> lock(g_state_mutex);
  emit(kv("ev", "result") + "," + kv("start", start) + "," + kv("frames", g_frames) + "," +
       kv("audio_packets", g_audio_packets) + "," + kv("audio_lost", g_audio_lost) + "," +
       kv("audio_gaps", g_audio_gaps) + "," + kv("terminated", g_has_terminated ? g_terminated : 1));
  return 0;
}
