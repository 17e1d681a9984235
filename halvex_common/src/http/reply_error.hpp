#pragma once
// The error kinds of reading a host's replies and their fixed texts, as one list each. A reply
// error's text reaches the user ("parse: int: invalid digit found in string").
#include <base/error_list.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

#define HALVEX_INT_ERROR_LIST(X)                           \
  X(Empty, "cannot parse integer from empty string")       \
  X(InvalidDigit, "invalid digit found in string")         \
  X(PosOverflow, "number too large to fit in target type") \
  X(NegOverflow, "number too small to fit in target type")
BASE_DEFINE_ERROR_LIST(IntErrorKind, HALVEX_INT_ERROR_LIST)

// ParseIntError's text is the integer error's.
#define HALVEX_VERSION_ERROR_LIST(X)           \
  X(InvalidPattern, "invalid version pattern") \
  X(ParseIntError, "")
BASE_DEFINE_ERROR_LIST(VersionParseErrorKind, HALVEX_VERSION_ERROR_LIST)

struct VersionParseError {
  using Kind = VersionParseErrorKind;
  Kind kind = Kind::InvalidPattern;
  IntErrorKind int_kind = IntErrorKind::Empty;
  std::string text() const;
};

// Texts of the fields that are read into a plain text error.
inline constexpr std::string_view kServerStateRefused = "failed to parse the state of the server";
inline constexpr std::string_view kIpv4Refused = "invalid IPv4 address syntax";

// What follows a reply error's fixed text: nothing, the element or attribute name, or the text of
// the lower error that it wraps.
enum class ResponseErrorDetail { None, Name, Source };

// One line per kind: name, fixed text (or the prefix of what follows), what follows.
#define HALVEX_RESPONSE_ERROR_LIST(X)                                             \
  X(ParseXmlError, "the response is invalid xml", None)                           \
  X(InvalidXmlStatusCode, "the returned xml doc has a non 200 status code", None) \
  X(XmlRootNotFound, "the returned xml doc doesn't have the root node", None)     \
  X(XmlTextNotFound, "the text contents of an xml node aren't present: ", Name)   \
  X(DetailNotFound, "detail was not found: ", Name)                               \
  X(ParseServerStateError, "", Source)                                            \
  X(ParseServerVersionError, "", Source)                                          \
  X(ParseServerCodecModeSupport, "parsing server codec mode support", None)       \
  X(ParseMacError, "mac: ", Source)                                               \
  X(ParseIntError, "int: ", Source)                                               \
  X(ParseUuidError, "uuid: ", Source)                                             \
  X(ParseHexError, "hex: ", Source)                                               \
  X(ParseAddrError, "addr: ", Source)                                             \
  X(ParsePem, "pem: ", Source)                                                    \
  X(Utf8Error, "utf-8: ", Source)

#define HALVEX_RESPONSE_ERROR_ENUMERATOR_(name, text, detail) name,
enum class ResponseErrorKind { HALVEX_RESPONSE_ERROR_LIST(HALVEX_RESPONSE_ERROR_ENUMERATOR_) };
#undef HALVEX_RESPONSE_ERROR_ENUMERATOR_

std::string_view error_name(ResponseErrorKind kind);
std::string_view error_text(ResponseErrorKind kind);
ResponseErrorDetail error_detail(ResponseErrorKind kind);

struct HexError;
struct MacAddressError;

struct ResponseError {
  using Kind = ResponseErrorKind;
  Kind kind;
  // Element or attribute name for XmlTextNotFound and DetailNotFound.
  std::string name;
  // The host's status_message for InvalidXmlStatusCode.
  std::optional<std::string> status_message;
  // Text of the lower error that this one wraps, empty when there is none.
  std::string source;
  std::optional<IntErrorKind> int_kind;

  static ResponseError xml(std::string reader_text);
  static ResponseError status(std::optional<std::string> message);
  static ResponseError root_not_found();
  static ResponseError text_not_found(std::string_view name);
  static ResponseError detail_not_found(std::string_view name);
  static ResponseError integer(IntErrorKind kind);
  static ResponseError hex(const HexError& e);
  static ResponseError mac(const MacAddressError& e);
  static ResponseError wrap(Kind kind, std::string source);

  // The displayed text.
  std::string text() const;
};

// The kind's name with its payload, as logs and tests show it.
std::string to_string(const ResponseError& e);

}  // namespace halvex
