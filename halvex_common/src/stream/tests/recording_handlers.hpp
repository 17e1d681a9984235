/*
 * Provides test doubles for the listener, decoder and player interfaces that turn calls into short
 * text lines. The lines go to one process-wide journal in the order they were added, whichever
 * thread added them, so a test can check order across handlers. Destructors write "<name>
 * released", which makes the moment of release visible beside the calls. Tests steer the doubles
 * through public fields before handing them over.
 */
#pragma once
// Handlers that write every call, and their own release, into one journal the tests read.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream/bindings/handlers.hpp"

namespace test {

// The mutex guards lines, as handlers write from core threads while the test thread reads.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Reads and empties in one locked step, so a line is returned by exactly one take() and a line
  // added at the same time lands either in this result or in the next.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  // Looks for an exact line and leaves the journal as it is, which lets a test peek in the middle
  // of a stop and still take the full sequence later.
  bool has(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// A static local of an inline function is one object for the whole program, so each source file
// that includes this header shares the same journal.
inline Journal& journal() {
  static Journal j;
  return j;
}

using namespace halvex::stream;

// Implements both listener interfaces, so the same type can stand in the events slot or the
// progress slot. Call lines do not carry the name; it appears in the release line alone, which is
// where tests tell two listeners apart.
struct Listener : HostEventHandler, ConnectionProgressHandler {
  std::string name;
  explicit Listener(std::string n) : name(std::move(n)) {}
  ~Listener() override { journal().add(name + " released"); }
  void on_stage_begin(int32_t s) override { journal().add("stage_begin " + std::to_string(s)); }
  void on_stage_done(int32_t s) override { journal().add("stage_done " + std::to_string(s)); }
  void on_stage_error(int32_t s, int32_t c) override {
    journal().add("stage_error " + std::to_string(s) + " " + std::to_string(c));
  }
  void on_connected() override { journal().add("connected"); }
  void on_log_line(std::string_view t) override { journal().add("log " + std::string(t)); }
  void on_quality_change(int32_t s) override { journal().add("quality " + std::to_string(s)); }
  // Writes the flag as 1 or 0, then the values at index 0 and 12 as a sample of the metadata, or
  // "none" when there is none: "hdr 0 none".
  void on_hdr_toggle(bool e, std::optional<HdrMetadata> m) override {
    journal().add("hdr " + std::to_string(e) + " " +
                  (m ? std::to_string(m->values[0]) + ".." + std::to_string(m->values[12]) : "none"));
  }
  void on_rumble(uint16_t c, uint16_t l, uint16_t h) override {
    journal().add("rumble " + std::to_string(c) + " " + std::to_string(l) + " " + std::to_string(h));
  }
  void on_trigger_rumble(uint16_t c, uint16_t l, uint16_t r) override {
    journal().add("trigger_rumble " + std::to_string(c) + " " + std::to_string(l) + " " + std::to_string(r));
  }
  void on_motion_request(uint16_t c, uint8_t k, uint16_t r) override {
    journal().add("motion " + std::to_string(c) + " " + std::to_string(k) + " " + std::to_string(r));
  }
  // Of each ten-byte block the first and last byte are written, enough to show a swapped left and
  // right or a shifted block when the test data differs there.
  void on_trigger_effect(uint16_t c, uint8_t f, uint8_t lk, uint8_t rk, std::span<const uint8_t, 10> l,
                         std::span<const uint8_t, 10> r) override {
    journal().add("trigger_effect " + std::to_string(c) + " " + std::to_string(f) + " " + std::to_string(lk) + " " +
                  std::to_string(rk) + " " + std::to_string(l[0]) + ".." + std::to_string(l[9]) + " " +
                  std::to_string(r[0]) + ".." + std::to_string(r[9]));
  }
  void on_led_colour(uint16_t c, uint8_t r, uint8_t g, uint8_t b) override {
    journal().add("led " + std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(g) + " " +
                  std::to_string(b));
  }
  void on_terminated(int32_t code) override { journal().add("terminated " + std::to_string(code)); }
};

struct Decoder : VideoDecodeHandler {
  std::string name;
  // Empty unless a test sets it, which stands for a decoder that reports no capabilities.
  std::optional<DecoderCapabilities> capabilities;
  int32_t setup_result = 0;
  int32_t submit_result = 0;
  // Not owned: the vector must outlive the decoder's last submit_frame call. It is filled without
  // a lock, so a test should read it when no frame can be arriving.
  std::vector<EncodedFrame>* frames = nullptr;  // where submitted frames go, when set
  explicit Decoder(std::string n = "decoder") : name(std::move(n)) {}
  ~Decoder() override { journal().add(name + " released"); }
  int32_t video_setup(const VideoSetup& s) override {
    journal().add("video_setup " + std::to_string(s.format) + " " + std::to_string(s.width) + "x" +
                  std::to_string(s.height) + "@" + std::to_string(s.redraw_rate));
    return setup_result;
  }
  void video_start() override { journal().add("video_start"); }
  int32_t submit_frame(EncodedFrame f) override {
    // The index is read before the frame is moved into the vector on the next line.
    journal().add("submit " + std::to_string(f.frame_index));
    if (frames) frames->push_back(std::move(f));
    return submit_result;
  }
  void video_stop() override { journal().add("video_stop"); }
  uint32_t supported_formats() override { return VideoFormat::H264; }
  std::optional<DecoderCapabilities> decoder_capabilities() override { return capabilities; }
};

// Records audio calls, and can be held inside play_packet to test what happens while a callback is
// still running.
struct Player : AudioRenderHandler {
  std::string name;
  std::function<void()> inside_play;  // runs inside play_packet before the call is written down
  explicit Player(std::string n = "player") : name(std::move(n)) {}
  ~Player() override { journal().add(name + " released"); }
  // Channels and mask are written separately from the Opus configuration, so a test can see that
  // they come from a different source.
  int32_t audio_init(uint8_t channels, uint16_t mask, const halvex::stream::OpusMultistreamConfig& c) override {
    journal().add("audio_init " + std::to_string(channels) + " " + std::to_string(mask) + " " + to_string(c));
    return 0;
  }
  void audio_start() override { journal().add("audio_start"); }
  void audio_stop() override { journal().add("audio_stop"); }
  void play_packet(std::span<const uint8_t> bytes, std::chrono::milliseconds t) override {
    // Runs before add() takes the journal's mutex, so other threads can go on writing and reading
    // the journal while this hook blocks.
    if (inside_play) inside_play();
    journal().add("play " + std::to_string(bytes.size()) + " @" + std::to_string(t.count()));
  }
};

}  // namespace test
