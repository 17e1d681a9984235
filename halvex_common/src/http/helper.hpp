#pragma once
// Reading a host's XML replies: the status check, field texts, the reply error and the small
// parsers and writers that the readers and request writers share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "result.hpp"

namespace halvex {

// ---- integers -------------------------------------------------------------------------------
enum class IntErrorKind { Empty, InvalidDigit, PosOverflow, NegOverflow };
const char* int_error_text(IntErrorKind kind);

// Decimal digits with an optional leading "+" (and "-" for the signed forms), nothing else.
Result<int32_t, IntErrorKind> parse_i32(std::string_view text);
Result<uint32_t, IntErrorKind> parse_u32(std::string_view text);
Result<uint16_t, IntErrorKind> parse_u16(std::string_view text);

// ---- hexadecimal ------------------------------------------------------------------------------
struct HexError {
  enum class Kind { InvalidCharacter, OddLength, InvalidStringLength };
  Kind kind;
  char character = 0;
  size_t index = 0;
  std::string text() const;
};
// Decodes an even number of hex digits of either case.
Result<std::vector<uint8_t>, HexError> hex_decode(std::string_view text);
// Decodes exactly out.size() bytes.
Result<Unit, HexError> hex_decode_into(std::string_view text, uint8_t* out, size_t out_len);
std::string hex_upper(const uint8_t* data, size_t len);
std::string hex_lower(const uint8_t* data, size_t len);

// ---- MAC address errors ------------------------------------------------------------------------
struct MacAddressError {
  enum class Kind { TooShort, Hex };
  Kind kind;
  HexError hex{};
  std::string text() const;
};

// ---- the reply error ------------------------------------------------------------------------
struct ResponseError {
  enum class Kind {
    ParseXmlError,
    InvalidXmlStatusCode,
    XmlRootNotFound,
    XmlTextNotFound,
    DetailNotFound,
    ParseServerStateError,
    ParseServerVersionError,
    ParseServerCodecModeSupport,
    ParseMacError,
    ParseIntError,
    ParseUuidError,
    ParseHexError,
    ParseAddrError,
    ParsePem,
    Utf8Error,
  };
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
  // The variant name with its payload, for logs and tests.
  std::string debug() const;
  const char* kind_name() const;
};

// ---- the XML document --------------------------------------------------------------------------
// Parses a reply body. Only the predefined and character references are resolved; document type
// declarations are kept as inert nodes, so no entity of the host's is ever expanded.
Result<Unit, ResponseError> parse_xml(std::string_view body, pugi::xml_document& doc);

// The first top-level element named "root", or XmlRootNotFound.
Result<pugi::xml_node, ResponseError> find_root(const pugi::xml_document& doc);
// find_root, then "status_code" must be 200 to 299.
Result<pugi::xml_node, ResponseError> check_root_status(const pugi::xml_document& doc);
// The text of the first child element with that name.
Result<std::string_view, ResponseError> child_text(pugi::xml_node element, std::string_view name);
// Whether a child element of that name exists at all.
bool has_child(pugi::xml_node element, std::string_view name);
std::string_view local_name(std::string_view qualified);

// ---- fixed-capacity text ---------------------------------------------------------------------
class FixedTextBuffer {
 public:
  FixedTextBuffer(char* storage, size_t capacity) : data_(storage), capacity_(capacity) {}
  // Writes all bytes or, when they would not fit, nothing; returns whether it wrote.
  bool append(std::string_view text);
  bool append(char32_t character);
  std::string_view text() const { return {data_, written_}; }
  size_t capacity() const { return capacity_; }

 private:
  char* data_;
  size_t capacity_;
  size_t written_ = 0;
};

// Decimal text of a 32-bit value into the caller's 11-byte buffer.
using QueryNumberBuffer = std::array<char, 11>;
std::string_view i32_query_value(int32_t value, QueryNumberBuffer& buffer);
std::string_view u32_query_value(uint32_t value, QueryNumberBuffer& buffer);

// ---- UTF-8 ----------------------------------------------------------------------------------
// Length of the valid UTF-8 prefix; equals the size when all of it is valid.
size_t utf8_valid_prefix(std::string_view bytes);
// Each byte that is not part of valid UTF-8 becomes "?".
std::string utf8_lossy_question(std::string_view bytes);

}  // namespace halvex
