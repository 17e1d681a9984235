#pragma once
// A value or an error, never an exception across a module's boundary. Each layer picks its own
// error type; this is the one result template every package uses.
#include <type_traits>
#include <utility>
#include <variant>

#include "base/fatal.h"

namespace base {

namespace detail {
// Reading the side a result does not hold is a broken contract, in release builds too.
[[noreturn]] inline void value_of_an_error() {
  fatal("Expected: value() of an error");
}
[[noreturn]] inline void error_of_a_value() {
  fatal("Expected: error() of a value");
}
}  // namespace detail

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected>>>
  Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Expected(Unexpected<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    if (!has_value()) detail::value_of_an_error();
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!has_value()) detail::value_of_an_error();
    return std::get<0>(v_);
  }
  T&& value() && {
    if (!has_value()) detail::value_of_an_error();
    return std::get<0>(std::move(v_));
  }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    if (has_value()) detail::error_of_a_value();
    return std::get<1>(v_);
  }
  const E& error() const& {
    if (has_value()) detail::error_of_a_value();
    return std::get<1>(v_);
  }
  E&& error() && {
    if (has_value()) detail::error_of_a_value();
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// Success that carries no value: `Expected<void, E>{}` or `return {};`.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Expected(Unexpected<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (!has_value()) detail::value_of_an_error();
  }

  E& error() & {
    if (has_value()) detail::error_of_a_value();
    return std::get<1>(v_);
  }
  const E& error() const& {
    if (has_value()) detail::error_of_a_value();
    return std::get<1>(v_);
  }
  E&& error() && {
    if (has_value()) detail::error_of_a_value();
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<std::monostate, E> v_;
};

namespace detail {
template <class T, class E>
T take_value(Expected<T, E>&& r) {
  return std::move(r).value();
}
template <class E>
void take_value(Expected<void, E>&&) {}
}  // namespace detail

}  // namespace base

// Evaluates `expr` (an Expected); on an error returns it from the enclosing function, else yields the
// value (nothing for Expected<void, E>):
//   auto body = ORVANE_TRY(read_body(fd));
//   ORVANE_TRY(write_all(fd, body));
// The enclosing function returns an Expected whose error type can be made from expr's.
#define ORVANE_TRY(expr)                                                \
  ({                                                                    \
    auto orvane_try_result_ = (expr);                                   \
    if (!orvane_try_result_) {                                          \
      return ::base::unexpected(std::move(orvane_try_result_).error()); \
    }                                                                   \
    ::base::detail::take_value(std::move(orvane_try_result_));          \
  })
