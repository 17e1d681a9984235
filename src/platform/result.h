#pragma once
// A value or an error text: how fallible operations answer across module boundaries.

#include <optional>
#include <string>
#include <utility>

namespace orvane {

struct Error {
  std::string message;
};

struct Unit {};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const Error& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

inline Result<Unit> ok_unit() { return Unit{}; }

}  // namespace orvane
