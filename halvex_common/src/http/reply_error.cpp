/*
 * Turns a failure to read a host's reply into a ResponseError record, and that record into two
 * texts, one for display and one for logs and tests. The factories fill just the fields their kind
 * needs; text() and to_string() later pick by kind which of them to print. A new kind therefore
 * has to agree in the header's list, in the factory that builds it and in the switch of
 * to_string().
 */
#include "http/reply_error.hpp"

#include <array>

#include "field_errors.hpp"

namespace halvex {
namespace {

struct ResponseErrorEntry {
  std::string_view name;
  std::string_view text;
  ResponseErrorDetail detail;
};

#define HALVEX_RESPONSE_ERROR_ENTRY_(name, text, detail) ResponseErrorEntry{#name, text, ResponseErrorDetail::detail},
// The enum expands the same list in the same order, so a kind's numeric value is its index here.
constexpr std::array kResponseErrors{HALVEX_RESPONSE_ERROR_LIST(HALVEX_RESPONSE_ERROR_ENTRY_)};
#undef HALVEX_RESPONSE_ERROR_ENTRY_

const ResponseErrorEntry& entry(ResponseErrorKind kind) {
  // at() throws std::out_of_range for a value cast from outside the list.
  return kResponseErrors.at(static_cast<std::size_t>(kind));
}

}  // namespace

std::string_view error_name(ResponseErrorKind kind) {
  return entry(kind).name;
}
std::string_view error_text(ResponseErrorKind kind) {
  return entry(kind).text;
}
ResponseErrorDetail error_detail(ResponseErrorKind kind) {
  return entry(kind).detail;
}

// For "1.2.3.x" this gives "invalid digit found in string", since int_kind counts only with
// ParseIntError.
std::string VersionParseError::text() const {
  return std::string(kind == Kind::ParseIntError ? error_text(int_kind) : error_text(kind));
}

// The reader's text shows up in to_string() alone: the list gives this kind no detail, so text()
// stays fixed.
ResponseError ResponseError::xml(std::string reader_text) {
  // The values are positional, and name and source are both strings, so swapping them would still
  // compile.
  return ResponseError{Kind::ParseXmlError, {}, std::nullopt, std::move(reader_text), std::nullopt};
}
ResponseError ResponseError::status(std::optional<std::string> message) {
  return ResponseError{Kind::InvalidXmlStatusCode, {}, std::move(message), {}, std::nullopt};
}
ResponseError ResponseError::root_not_found() {
  return ResponseError{Kind::XmlRootNotFound, {}, std::nullopt, {}, std::nullopt};
}
ResponseError ResponseError::text_not_found(std::string_view name) {
  return ResponseError{Kind::XmlTextNotFound, std::string(name), std::nullopt, {}, std::nullopt};
}
ResponseError ResponseError::detail_not_found(std::string_view name) {
  return ResponseError{Kind::DetailNotFound, std::string(name), std::nullopt, {}, std::nullopt};
}
// Keeps the kind for callers that branch on it and its text as source, which text() prints after
// "int: ".
ResponseError ResponseError::integer(IntErrorKind kind) {
  return ResponseError{Kind::ParseIntError, {}, std::nullopt, std::string(error_text(kind)), kind};
}
ResponseError ResponseError::hex(const HexError& e) {
  return wrap(Kind::ParseHexError, e.text());
}
ResponseError ResponseError::mac(const MacAddressError& e) {
  return wrap(Kind::ParseMacError, e.text());
}
ResponseError ResponseError::wrap(Kind kind, std::string source) {
  return ResponseError{kind, {}, std::nullopt, std::move(source), std::nullopt};
}

std::string ResponseError::text() const {
  std::string out(error_text(kind));
  switch (error_detail(kind)) {
    case ResponseErrorDetail::None: break;
    case ResponseErrorDetail::Name: out += name; break;
    case ResponseErrorDetail::Source: out += source; break;
  }
  return out;
}

std::string to_string(const ResponseError& e) {
  using Kind = ResponseError::Kind;
  std::string out(error_name(e.kind));
  switch (e.kind) {
    case Kind::InvalidXmlStatusCode:
      out += " { message: ";
      out += e.status_message ? "Some(\"" + *e.status_message + "\")" : std::string("None");
      out += " }";
      break;
    case Kind::XmlTextNotFound:
    case Kind::DetailNotFound: out += "(\"" + e.name + "\")"; break;
    case Kind::XmlRootNotFound:
    case Kind::ParseServerCodecModeSupport: break;
    default: out += "(" + e.source + ")"; break;
  }
  return out;
}

}  // namespace halvex
