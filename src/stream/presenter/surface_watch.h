#pragma once
// Notices a live stream that has nothing to be drawn on: the page never placed the surface, or
// the surface could not be opened. The screen then stays black, which the log should explain once.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::stream::presenter {

// A period without a surface is reported after this long.
inline constexpr std::uint64_t kNoSurfaceWarnUs = 3'000'000;

class SurfaceWatch {
 public:
  // Each tick. `covered`: the page said its own UI covers the stream area. Answers the warning
  // text once per period of a live stream without a wanted surface lasting 3 s; a period ends when
  // the stream stops, a surface is wanted or the area is covered.
  std::optional<std::string> observe(bool live, bool surface_wanted, bool covered, std::uint64_t now_us);

 private:
  std::optional<std::uint64_t> period_start_us_;
  bool warned_ = false;
};

}  // namespace orvane::stream::presenter
