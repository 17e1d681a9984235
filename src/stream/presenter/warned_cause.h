#pragma once
// The cause of the last warning of one kind. A failure that stays (every picture drawn with the
// same broken overlay, every picture of a stream at a size no texture takes) comes back on every
// tick; each warning becomes a client report, so it is said once for its cause.

#include <optional>

namespace orvane::stream::presenter {

template <typename Cause>
class WarnedCause {
 public:
  // True when `cause` is not the one warned about last; from now on it is.
  bool is_new(const Cause& cause) {
    if (last_ == cause) return false;
    last_ = cause;
    return true;
  }
  void forget() { last_.reset(); }

 private:
  std::optional<Cause> last_;
};

}  // namespace orvane::stream::presenter
