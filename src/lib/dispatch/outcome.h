/*
 * Carries a command's result or its error text, built through the success and failure factories,
 * so a caller asks ok() before reading the value. The general form keeps the value in an optional
 * whose presence is the success flag; the void form has no value and keeps a bool instead.
 */
#pragma once
// The result of a command body: a value, or one error text that the page receives unchanged.

#include <optional>
#include <string>
#include <utility>

namespace orvane::dispatch {

template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), {}); }
  // An empty text still makes a failure, since ok() looks at value_ and not at error_.
  static Outcome failure(std::string text) { return Outcome(std::nullopt, std::move(text)); }

  bool ok() const { return value_.has_value(); }
  // Requires ok(): dereferencing the empty optional of a failure is undefined behaviour.
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Outcome(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

template <>
class Outcome<void> {
 public:
  static Outcome success() { return Outcome(true, {}); }
  static Outcome failure(std::string text) { return Outcome(false, std::move(text)); }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  Outcome(bool ok, std::string error) : ok_(ok), error_(std::move(error)) {}
  bool ok_;
  std::string error_;
};

}  // namespace orvane::dispatch
