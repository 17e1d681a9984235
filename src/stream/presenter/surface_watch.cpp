/*
 * Times how long the bad state has lasted across ticks; a single tick outside it clears the start
 * and discards the time gathered.
 */
#include "stream/presenter/surface_watch.h"

namespace orvane::stream::presenter {

std::optional<std::string> SurfaceWatch::observe(bool live, bool surface_wanted, bool covered, std::uint64_t now_us) {
  if (!live || surface_wanted || covered) {
    period_start_us_.reset();
    return std::nullopt;
  }
  if (!period_start_us_) {
    period_start_us_ = now_us;
    warned_ = false;
    return std::nullopt;
  }
  const std::uint64_t elapsed_us = now_us - *period_start_us_;
  // The text has whole seconds, cut down: a first tick at 3,900,000 us elapsed reports 3.
  if (warned_ || elapsed_us < kNoSurfaceWarnUs) return std::nullopt;
  warned_ = true;
  return "yayın canlı ama çizilecek yüzey yok (" + std::to_string(elapsed_us / 1'000'000) +
         " sn): arayüz yüzey ölçüsünü bildirmedi ya da yüzey açılamadı — ekran siyah görünür";
}

}  // namespace orvane::stream::presenter
