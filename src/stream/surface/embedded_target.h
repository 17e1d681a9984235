#pragma once
// Where the presenter draws in the windowed view: the child window over the page's stream area,
// while it is placed and visible. The page's commands write it; the presenter's tick reads it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane::stream::surface {

struct EmbeddedTarget {
  unsigned long window = 0;  // the child window's X11 id
  std::uint32_t width = 1;   // at least 1
  std::uint32_t height = 1;  // at least 1

  bool operator==(const EmbeddedTarget&) const = default;
};

// The answer to a placement whose width or height is below 1, or larger than a window can be.
inline constexpr std::string_view kInvalidSizeText = "geçersiz yüzey ölçüsü";
// The answer to a placement whose corner lies where no window can be placed.
inline constexpr std::string_view kInvalidPlaceText = "geçersiz yüzey konumu";

class EmbeddedTargetSlot {
 public:
  void set(std::optional<EmbeddedTarget> target);
  std::optional<EmbeddedTarget> get() const;

  // The page said its own UI covers the stream area (silences the no-surface warning).
  void set_covered(bool covered);
  bool covered() const;

 private:
  mutable std::mutex mu_;
  std::optional<EmbeddedTarget> target_;
  bool covered_ = false;
};

// The process's one slot: the surface commands and the presenter's tick meet here.
EmbeddedTargetSlot& embedded_target_slot();

}  // namespace orvane::stream::surface
