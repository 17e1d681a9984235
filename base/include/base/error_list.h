#pragma once
// Error kinds as data. A package lists its kinds once, one X-macro line per kind (name, fixed text):
//
//   #define HOST_ERROR_LIST(X) X(Timeout, "the host did not answer") X(Refused, "the host refused")
//   BASE_DEFINE_ERROR_LIST(HostErrorKind, HOST_ERROR_LIST)
//
// which declares `enum class HostErrorKind { Timeout, Refused }` with `error_name(kind)` ("Timeout")
// and `error_text(kind)` (the fixed text), found by argument-dependent lookup.
#include <cstddef>
#include <string_view>

#define BASE_ERROR_LIST_ENUMERATOR_(name, text) name,
#define BASE_ERROR_LIST_NAME_(name, text) std::string_view(#name),
#define BASE_ERROR_LIST_TEXT_(name, text) std::string_view(text),
#define BASE_ERROR_LIST_COUNT_(name, text) +1

#define BASE_DEFINE_ERROR_LIST(Enum, LIST)                                   \
  enum class Enum { LIST(BASE_ERROR_LIST_ENUMERATOR_) };                     \
  inline constexpr std::size_t Enum##Count = 0 LIST(BASE_ERROR_LIST_COUNT_); \
  constexpr std::string_view error_name(Enum kind) {                         \
    constexpr std::string_view names[] = {LIST(BASE_ERROR_LIST_NAME_)};      \
    auto i = static_cast<std::size_t>(kind);                                 \
    return i < Enum##Count ? names[i] : std::string_view("unknown");         \
  }                                                                          \
  constexpr std::string_view error_text(Enum kind) {                         \
    constexpr std::string_view texts[] = {LIST(BASE_ERROR_LIST_TEXT_)};      \
    auto i = static_cast<std::size_t>(kind);                                 \
    return i < Enum##Count ? texts[i] : std::string_view("unknown error");   \
  }
