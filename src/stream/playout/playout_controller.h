#pragma once
// Decides, for every block of decoded samples bound for the audio output, whether it is queued,
// whether the device pauses or resumes, whether the playback rate moves, and whether the output has
// stopped pulling. The aim is a short, steady queue: play starts at a priming level, the lowest
// wanted level (the target) rises after dips and drains and sinks slowly when calm, the rate moves
// by at most one step per two-second window, and a queue above 300 ms drops blocks and, after one
// second of that, reports the output stalled. A pure function of its state and its arguments.

#include <array>
#include <cstdint>
#include <optional>

namespace orvane::stream::playout {

// Playback rates, slowest first; index 1 is the normal rate. A higher rate drains the queue faster.
inline constexpr std::array<float, 4> kPlayoutRates{0.995F, 1.0F, 1.005F, 1.01F};
inline constexpr std::uint64_t kNormalRateIndex = 1;

enum class DeviceAction : std::uint8_t { None, Pause, Resume };

struct PlayoutDecision {
  bool put = true;       // queue the block
  bool stalled = false;  // the output stopped pulling: reopen it, drop the block
  DeviceAction device = DeviceAction::None;
  bool set_rate = false;
  float rate = 1.0F;  // meaningful only with set_rate
};

// Figures for the player's statistics line.
struct PlayoutStats {
  std::uint64_t discarded = 0;  // blocks dropped while over-full
  std::uint64_t reprimes = 0;   // drains that led to priming again
  double window_min_ms = 0;     // lowest level of the last evaluated window
  double target_ms = 10;
  double pull_peak_ms = 0;
  std::uint64_t rate_changes = 0;
  float rate = 1.0F;
};

class PlayoutController {
 public:
  // bytes_per_ms: the size of one millisecond of output (rate x channels x sample size / 1000).
  explicit PlayoutController(double bytes_per_ms);

  // queued: what the output reports as still queued, in bytes; incoming: the block's size in bytes;
  // now_us: a monotonic instant in microseconds. The caller applies the decision in the order
  // stalled, put, device, rate.
  PlayoutDecision decide(std::int64_t queued, std::int64_t incoming, std::uint64_t now_us);

  const PlayoutStats& stats() const { return stats_; }
  double bytes_per_ms() const { return bytes_per_ms_; }
  double prime_level() const { return prime_level_; }
  double target_ms() const { return target_ms_; }
  std::uint64_t rate_index() const { return rate_index_; }
  bool playing() const { return playing_; }

 private:
  void evaluate_window(std::uint64_t now_us, PlayoutDecision& decision);
  void step_rate(std::uint64_t index, PlayoutDecision& decision);

  double bytes_per_ms_;
  double prime_level_;
  double target_ms_ = 10;
  double pull_peak_ = 0;
  std::uint64_t rate_index_ = kNormalRateIndex;
  bool playing_ = false;
  std::int8_t last_direction_ = 0;
  std::uint8_t direction_count_ = 0;
  std::optional<double> ref_level_;
  std::optional<double> window_min_;
  std::optional<std::uint64_t> window_start_us_;
  std::optional<std::uint64_t> last_call_us_;
  std::optional<std::uint64_t> last_target_change_us_;
  std::optional<std::uint64_t> overfull_since_us_;
  PlayoutStats stats_;
};

}  // namespace orvane::stream::playout
