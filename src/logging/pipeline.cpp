/*
 * Runs each event through filter, line writer and layers, and holds the one pipeline that the free
 * functions log() and enabled() use. Until a pipeline is installed, log() drops its events and
 * enabled() answers false.
 */
#include "logging/pipeline.h"

#include <atomic>

#include "logging/line_format.h"

namespace orvane::logging {
namespace {

std::atomic<Pipeline*> g_default{nullptr};

}  // namespace

Pipeline::Pipeline(LevelFilter filter, LineWriter writer, std::vector<Layer> layers, Clock clock)
    : filter_(std::move(filter)), writer_(std::move(writer)), layers_(std::move(layers)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void Pipeline::dispatch(const Event& event) const {
  if (!filter_.allows(event.level, event.target)) return;
  if (writer_) writer_(format_line(clock_(), event));
  for (const auto& layer : layers_) layer(event);
}

bool install_default_pipeline(std::unique_ptr<Pipeline> pipeline) {
  Pipeline* expected = nullptr;
  // Swaps only while the pointer is still null, so of two racing installs one wins; the loser's
  // pipeline is destroyed with its unique_ptr on return.
  if (!g_default.compare_exchange_strong(expected, pipeline.get())) return false;
  pipeline.release();  // owned by the process from now on
  return true;
}

void log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  // Acquire pairs with the exchange at installation, so a thread that sees the pointer also sees
  // the pipeline fully built.
  const Pipeline* p = g_default.load(std::memory_order_acquire);
  if (p == nullptr) return;
  p->dispatch(Event{level, target, message, fields});
}

bool enabled(Level level, std::string_view target) {
  const Pipeline* p = g_default.load(std::memory_order_acquire);
  return p != nullptr && p->enabled(level, target);
}

}  // namespace orvane::logging
