/*
 * Turns a host's XML reply into checked values and typed errors, and formats small pieces of text
 * for requests. A reader calls parse_xml on the body, then find_root or check_root_status, then
 * child_text for a field, and hands that text to the integer or hex parsers. Their small error
 * types are folded into ResponseError, which keeps the lower error's text. Field texts are views
 * into the pugi document, so it must outlive them and stay unchanged. No state is kept between
 * calls; FixedTextBuffer writes into storage that its caller owns.
 */
#include "http/helper.hpp"

#include <cstdio>
#include <limits>

namespace halvex {

// ---- integers -------------------------------------------------------------------------------
const char* int_error_text(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
  }
  // Reached only by a value outside the enumerators; having no default case lets compilers warn
  // when a new kind lacks its text.
  return "";
}

namespace {
// Parses into a 64-bit magnitude bounded by limit; sign handling by the caller.
Result<uint64_t, IntErrorKind> parse_magnitude(std::string_view digits, uint64_t limit, IntErrorKind over) {
  // The empty string was ruled out by the callers before they removed a sign, so nothing left here
  // means a lone "+" or "-", which counts as a bad digit and not as Empty.
  if (digits.empty()) return err(IntErrorKind::InvalidDigit);
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return err(IntErrorKind::InvalidDigit);
    // After an overflow the loop stops adding but still checks the remaining characters, so
    // "99999999999x" reports InvalidDigit and not an overflow. Stopping the sum also keeps value
    // from wrapping: with limits of at most 32 bits, one more digit past the limit fits easily in
    // 64 bits.
    if (!overflow) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > limit) overflow = true;
    }
  }
  if (overflow) return err(over);
  return value;
}

// Accepts one leading "+" but no "-", so "-1" fails as InvalidDigit. The cast cannot lose bits
// because parse_magnitude has already held the value to the maximum of T: for uint16_t "65535"
// passes and "65536" gives PosOverflow.
template <class T>
Result<T, IntErrorKind> parse_unsigned(std::string_view text) {
  if (text.empty()) return err(IntErrorKind::Empty);
  if (text[0] == '+') text.remove_prefix(1);
  auto m = parse_magnitude(text, std::numeric_limits<T>::max(), IntErrorKind::PosOverflow);
  if (!m) return err(m.error());
  return static_cast<T>(*m);
}
}  // namespace

Result<int32_t, IntErrorKind> parse_i32(std::string_view text) {
  if (text.empty()) return err(IntErrorKind::Empty);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The negative range reaches one further than the positive one, so "-2147483648" parses while
  // "2147483648" is PosOverflow.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  auto m = parse_magnitude(text, limit, negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow);
  if (!m) return err(m.error());
  // Negation happens in 64 bits because 2147483648 itself does not fit in int32_t; only the signed
  // result is narrowed.
  int64_t v = negative ? -static_cast<int64_t>(*m) : static_cast<int64_t>(*m);
  return static_cast<int32_t>(v);
}
Result<uint32_t, IntErrorKind> parse_u32(std::string_view text) { return parse_unsigned<uint32_t>(text); }
Result<uint16_t, IntErrorKind> parse_u16(std::string_view text) { return parse_unsigned<uint16_t>(text); }

// ---- hexadecimal ------------------------------------------------------------------------------
std::string HexError::text() const {
  switch (kind) {
    case Kind::InvalidCharacter: {
      std::string out = "Invalid character '";
      out += character;
      out += "' at position " + std::to_string(index);
      return out;
    }
    case Kind::OddLength: return "Odd number of digits";
    case Kind::InvalidStringLength: return "Invalid string length";
  }
  return "";
}

namespace {
// Returns -1 for a character that is not a hex digit, which callers must test before they shift or
// combine the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Needs an even length, since it reads text[i + 1] without a check, and room for text.size() / 2
// bytes at out. Bytes before a bad digit are already written when it fails: "12G4" stores 0x12 and
// then reports 'G' at index 2.
Result<Unit, HexError> decode_pairs(std::string_view text, uint8_t* out) {
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    if (hi < 0) return err(HexError{HexError::Kind::InvalidCharacter, text[i], i});
    int lo = hex_value(text[i + 1]);
    if (lo < 0) return err(HexError{HexError::Kind::InvalidCharacter, text[i + 1], i + 1});
    // The first digit is the high half: "a7" gives 10 << 4 | 7, which is 0xA7.
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return Unit{};
}
}  // namespace

// Empty text is valid and gives an empty vector. The length check must come before decode_pairs,
// which relies on complete pairs.
Result<std::vector<uint8_t>, HexError> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return err(HexError{HexError::Kind::OddLength});
  std::vector<uint8_t> out(text.size() / 2);
  auto r = decode_pairs(text, out.data());
  if (!r) return err(r.error());
  return out;
}

// Parity is tested first, so an odd text reports OddLength even when its length is also wrong for
// out_len. Both length errors leave out untouched, but a bad digit may leave it partly filled.
Result<Unit, HexError> hex_decode_into(std::string_view text, uint8_t* out, size_t out_len) {
  if (text.size() % 2 != 0) return err(HexError{HexError::Kind::OddLength});
  if (text.size() / 2 != out_len) return err(HexError{HexError::Kind::InvalidStringLength});
  return decode_pairs(text, out);
}

// The digits table alone decides the letter case. Each byte gives two characters, high half first,
// so 0x0F becomes "0F" or "0f" and keeps its leading zero.
static std::string hex_with(const uint8_t* data, size_t len, const char* digits) {
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xf];
  }
  return out;
}
std::string hex_upper(const uint8_t* data, size_t len) { return hex_with(data, len, "0123456789ABCDEF"); }
std::string hex_lower(const uint8_t* data, size_t len) { return hex_with(data, len, "0123456789abcdef"); }

// ---- MAC address errors ------------------------------------------------------------------------
std::string MacAddressError::text() const {
  if (kind == Kind::TooShort) return "the mac address is too short";
  return "hex: " + hex.text();
}

// ---- the reply error ------------------------------------------------------------------------
ResponseError ResponseError::xml(std::string reader_text) {
  // This and the other factories fill the members by position (kind, name, status_message, source,
  // int_kind), so a change to the order of the members must be matched here.
  return ResponseError{Kind::ParseXmlError, {}, std::nullopt, std::move(reader_text), std::nullopt};
}
ResponseError ResponseError::status(std::optional<std::string> message) {
  return ResponseError{Kind::InvalidXmlStatusCode, {}, std::move(message), {}, std::nullopt};
}
ResponseError ResponseError::root_not_found() { return ResponseError{Kind::XmlRootNotFound, {}, std::nullopt, {}, std::nullopt}; }
ResponseError ResponseError::text_not_found(std::string_view name) {
  return ResponseError{Kind::XmlTextNotFound, std::string(name), std::nullopt, {}, std::nullopt};
}
ResponseError ResponseError::detail_not_found(std::string_view name) {
  return ResponseError{Kind::DetailNotFound, std::string(name), std::nullopt, {}, std::nullopt};
}
// Keeps the kind beside its text, so a caller can tell an overflow from a bad digit without
// comparing strings.
ResponseError ResponseError::integer(IntErrorKind kind) {
  return ResponseError{Kind::ParseIntError, {}, std::nullopt, int_error_text(kind), kind};
}
ResponseError ResponseError::hex(const HexError& e) { return wrap(Kind::ParseHexError, e.text()); }
ResponseError ResponseError::mac(const MacAddressError& e) { return wrap(Kind::ParseMacError, e.text()); }
ResponseError ResponseError::wrap(Kind kind, std::string source) {
  return ResponseError{kind, {}, std::nullopt, std::move(source), std::nullopt};
}

std::string ResponseError::text() const {
  // For broken XML the reader's own description stays out of this text; it appears in debug(),
  // which prints source.
  switch (kind) {
    case Kind::ParseXmlError: return "the response is invalid xml";
    case Kind::InvalidXmlStatusCode: return "the returned xml doc has a non 200 status code";
    case Kind::XmlRootNotFound: return "the returned xml doc doesn't have the root node";
    case Kind::XmlTextNotFound: return "the text contents of an xml node aren't present: " + name;
    case Kind::DetailNotFound: return "detail was not found: " + name;
    case Kind::ParseServerStateError: return source;
    case Kind::ParseServerVersionError: return source;
    case Kind::ParseServerCodecModeSupport: return "parsing server codec mode support";
    case Kind::ParseMacError: return "mac: " + source;
    case Kind::ParseIntError: return "int: " + source;
    case Kind::ParseUuidError: return "uuid: " + source;
    case Kind::ParseHexError: return "hex: " + source;
    case Kind::ParseAddrError: return "addr: " + source;
    case Kind::ParsePem: return "pem: " + source;
    case Kind::Utf8Error: return "utf-8: " + source;
  }
  return "";
}

const char* ResponseError::kind_name() const {
  switch (kind) {
    case Kind::ParseXmlError: return "ParseXmlError";
    case Kind::InvalidXmlStatusCode: return "InvalidXmlStatusCode";
    case Kind::XmlRootNotFound: return "XmlRootNotFound";
    case Kind::XmlTextNotFound: return "XmlTextNotFound";
    case Kind::DetailNotFound: return "DetailNotFound";
    case Kind::ParseServerStateError: return "ParseServerStateError";
    case Kind::ParseServerVersionError: return "ParseServerVersionError";
    case Kind::ParseServerCodecModeSupport: return "ParseServerCodecModeSupport";
    case Kind::ParseMacError: return "ParseMacError";
    case Kind::ParseIntError: return "ParseIntError";
    case Kind::ParseUuidError: return "ParseUuidError";
    case Kind::ParseHexError: return "ParseHexError";
    case Kind::ParseAddrError: return "ParseAddrError";
    case Kind::ParsePem: return "ParsePem";
    case Kind::Utf8Error: return "Utf8Error";
  }
  return "";
}

std::string ResponseError::debug() const {
  std::string out = kind_name();
  switch (kind) {
    case Kind::InvalidXmlStatusCode:
      out += " { message: ";
      // None means the host sent no message, while Some("") means it sent an empty one.
      out += status_message ? "Some(\"" + *status_message + "\")" : std::string("None");
      out += " }";
      break;
    case Kind::XmlTextNotFound:
    case Kind::DetailNotFound: out += "(\"" + name + "\")"; break;
    case Kind::XmlRootNotFound:
    case Kind::ParseServerCodecModeSupport: break;
    // The remaining kinds print source, which is empty parentheses when no lower text was given.
    default: out += "(" + source + ")"; break;
  }
  return out;
}

// ---- the XML document --------------------------------------------------------------------------
Result<Unit, ResponseError> parse_xml(std::string_view body, pugi::xml_document& doc) {
  // Whitespace-only text is kept (a field may hold just blanks); comments and processing
  // instructions are kept so that they count as a field's first node.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
                           pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                           pugi::parse_doctype;
  // load_buffer copies the body, so the caller may drop it once this returns. Naming the encoding
  // turns off pugi's guess from the first bytes.
  pugi::xml_parse_result r = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!r) {
    return err(ResponseError::xml(std::string(r.description()) + " at offset " + std::to_string(r.offset)));
  }
  return Unit{};
}

// Cuts at the last colon, so "a:root" and "root" both match "root". Namespace prefixes are ignored
// and never resolved.
std::string_view local_name(std::string_view qualified) {
  auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Walks the top-level nodes by hand because declarations, comments and document types are kept
// there as nodes and have to be passed over.
Result<pugi::xml_node, ResponseError> find_root(const pugi::xml_document& doc) {
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n.name()) == "root") return n;
  }
  return err(ResponseError::root_not_found());
}

Result<pugi::xml_node, ResponseError> check_root_status(const pugi::xml_document& doc) {
  auto root = find_root(doc);
  // A missing root is returned as it came, so its XmlRootNotFound is not hidden behind a status
  // error.
  if (!root) return root;
  pugi::xml_node element = *root;
  pugi::xml_attribute code;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == "status_code") {
      code = a;
      break;
    }
  }
  // An attribute that is absent gives DetailNotFound, whereas one that is present but not a
  // number, even an empty one, gives ParseIntError below.
  if (!code) return err(ResponseError::detail_not_found("status_code"));
  auto value = parse_i32(code.value());
  if (!value) return err(ResponseError::integer(value.error()));
  if (*value >= 200 && *value <= 299) return element;
  // Stays empty when the host gave no message. This lookup compares the full attribute name,
  // unlike the one for status_code, which ignores a prefix.
  std::optional<std::string> message;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (std::string_view(a.name()) == "status_message") {
      message = a.value();
      break;
    }
  }
  return err(ResponseError::status(std::move(message)));
}

// Looks at direct children only and takes the first match in document order; a null node means
// there was none.
static pugi::xml_node find_child(pugi::xml_node element, std::string_view name) {
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n.name()) == name) return n;
  }
  return {};
}

bool has_child(pugi::xml_node element, std::string_view name) { return bool(find_child(element, name)); }

Result<std::string_view, ResponseError> child_text(pugi::xml_node element, std::string_view name) {
  pugi::xml_node child = find_child(element, name);
  if (!child) return err(ResponseError::detail_not_found(name));
  pugi::xml_node first = child.first_child();
  // Only the first node inside the child counts. An empty element or one that starts with a nested
  // element gives XmlTextNotFound, which differs from the DetailNotFound of an absent child.
  if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)) {
    return err(ResponseError::text_not_found(name));
  }
  return std::string_view(first.value());
}

// ---- fixed-capacity text ---------------------------------------------------------------------
bool FixedTextBuffer::append(std::string_view text) {
  // Subtracting is free of wraparound because written_ never passes capacity_, whereas written_ +
  // text.size() could overflow.
  if (text.size() > capacity_ - written_) return false;
  for (size_t i = 0; i < text.size(); ++i) data_[written_ + i] = text[i];
  written_ += text.size();
  return true;
}

// Encodes the character as UTF-8 in a local array and appends it in one call, so a full buffer
// never ends in half a character. U+20AC takes the three-byte branch and becomes E2 82 AC.
bool FixedTextBuffer::append(char32_t c) {
  char buf[4];
  size_t n;
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  return append(std::string_view(buf, n));
}

// The view points into buffer and has no terminator to rely on, so use it before the same buffer
// takes another number.
std::string_view i32_query_value(int32_t value, QueryNumberBuffer& buffer) {
  int n = std::snprintf(buffer.data(), buffer.size(), "%d", value);
  // "-2147483648" is eleven characters; snprintf also wants room for its terminator.
  if (n == 11) {
    char tmp[12];
    std::snprintf(tmp, sizeof tmp, "%d", value);
    for (int i = 0; i < 11; ++i) buffer[i] = tmp[i];
  }
  return {buffer.data(), static_cast<size_t>(n)};
}

std::string_view u32_query_value(uint32_t value, QueryNumberBuffer& buffer) {
  // 4294967295 has ten digits, so the copy always fits in the caller's eleven bytes.
  char tmp[12];
  int n = std::snprintf(tmp, sizeof tmp, "%u", value);
  for (int i = 0; i < n; ++i) buffer[i] = tmp[i];
  return {buffer.data(), static_cast<size_t>(n)};
}

// ---- UTF-8 ----------------------------------------------------------------------------------
namespace {
// Length of the valid sequence starting at i, or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // The lead byte sets how many bytes follow and narrows the range of the first of them. E0 and F0
  // raise its lower bound to rule out overlong forms, ED lowers the upper bound to rule out
  // surrogates, and F4 keeps the value at or below U+10FFFF. C0, C1 and F5 upwards start nothing
  // valid.
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else return 0;
  // i + need is the index of the last byte, so a sequence cut off by the end of the text counts as
  // invalid and is not read past it.
  if (i + need >= s.size()) return 0;
  unsigned char c1 = b(i + 1);
  if (c1 < lo || c1 > hi) return 0;
  for (size_t k = 2; k <= need; ++k) {
    unsigned char ck = b(i + k);
    if (ck < 0x80 || ck > 0xBF) return 0;
  }
  return need + 1;
}
}  // namespace

size_t utf8_valid_prefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

std::string utf8_lossy_question(std::string_view bytes) {
  std::string out;
  // The result has the same length as the input, as each bad byte is swapped for one character.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += '?';
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace halvex
