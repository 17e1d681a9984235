/*
 * Tests the small building blocks used to read replies and write queries. Bodies go through
 * parse_xml, then a check of the root element's status, then child_text for single fields, and
 * each stage has its own error. The remaining tests feed edge values straight to the text buffer,
 * the integer, hex and UTF-8 helpers, where limits and exact error texts matter.
 */
#include <gtest/gtest.h>

#include "hex_field.hpp"
#include "http/reply_fields.hpp"
#include "http/xml_reply.hpp"

namespace halvex {
namespace {

// Runs the two stages in order and stops at the first error. A parse error gives its text only,
// while a status error also gives its debug form, so one string pins both spellings.
std::string root_status(const std::string& body) {
  pugi::xml_document doc;
  auto p = parse_xml(body, doc);
  if (!p) return p.error().text();
  auto r = check_root_status(doc);
  if (!r) return to_string(r.error()) + " / " + r.error().text();
  return "ok";
}

TEST(CheckRootStatus, AcceptsOnly2xx) {
  // Statuses from 200 to 299 pass, and a namespace prefix on the root is ignored. A number outside
  // that range is a status error carrying the optional message, whereas text that is no 32-bit
  // integer is a parse error: 2147483648 is one above the limit. A root element nested inside
  // another is not found.
  const std::pair<const char*, const char*> cases[] = {
      {R"(<root status_code="200"/>)", "ok"},
      {R"(<root status_code="204"/>)", "ok"},
      {R"(<root status_code="299"/>)", "ok"},
      {R"(<root status_code="+200"/>)", "ok"},
      {R"(<?xml version="1.0"?><!-- c --><x:root status_code="200"/>)", "ok"},
      {R"(<root status_code="300"/>)",
       "InvalidXmlStatusCode { message: None } / the returned xml doc has a non 200 status code"},
      {R"(<root status_code="199"/>)",
       "InvalidXmlStatusCode { message: None } / the returned xml doc has a non 200 status code"},
      {R"(<root status_code="-200"/>)",
       "InvalidXmlStatusCode { message: None } / the returned xml doc has a non 200 status code"},
      {R"(<root status_code="0"/>)",
       "InvalidXmlStatusCode { message: None } / the returned xml doc has a non 200 status code"},
      {R"(<root status_code="401" status_message="The client is not authorized"/>)",
       "InvalidXmlStatusCode { message: Some(\"The client is not authorized\") } / the returned xml doc has a non 200 "
       "status code"},
      {R"(<root status_code=" 200"/>)",
       "ParseIntError(invalid digit found in string) / int: invalid digit found in string"},
      {R"(<root status_code=""/>)",
       "ParseIntError(cannot parse integer from empty string) / int: cannot parse integer from empty string"},
      {R"(<root status_code="2147483648"/>)",
       "ParseIntError(number too large to fit in target type) / int: number too large to fit in target type"},
      {R"(<other><root status_code="200"/></other>)",
       "XmlRootNotFound / the returned xml doc doesn't have the root node"},
      {R"(<root/>)", "DetailNotFound(\"status_code\") / detail was not found: status_code"},
      {"<root", "the response is invalid xml"},
      {"", "the response is invalid xml"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(root_status(body), expected) << body;
}

std::string text_of(const std::string& body, const char* name) {
  pugi::xml_document doc;
  EXPECT_TRUE(parse_xml(body, doc).has_value());
  // The result is dereferenced unchecked, so each body given to this helper must contain a root
  // element.
  auto root = find_root(doc);
  auto t = child_text(*root, name);
  if (!t) return "!" + t.error().text();
  // Returned as an owned string, because doc and its nodes are gone once the helper returns.
  return std::string(*t);
}

TEST(ChildText, ReadsTheFirstChildsText) {
  EXPECT_EQ(text_of("<root><appversion></appversion></root>", "appversion"),
            "!the text contents of an xml node aren't present: appversion");
  EXPECT_EQ(text_of("<root/>", "appversion"), "!detail was not found: appversion");
  // With repeated elements the first one wins.
  EXPECT_EQ(text_of("<root><a>1</a><a>2</a></root>", "a"), "1");
  // Only the element's first child is considered. A comment or a nested element in that place
  // hides the text behind it, and the result is the same error as for an empty element.
  EXPECT_EQ(text_of("<root><a><!-- c -->text</a></root>", "a"), "!the text contents of an xml node aren't present: a");
  EXPECT_EQ(text_of("<root><a><b/>text</a></root>", "a"), "!the text contents of an xml node aren't present: a");
  EXPECT_EQ(text_of("<root><a>x &lt; y &#65;</a></root>", "a"), "x < y A");
  // White space is kept as it is; trimming is left to whoever needs it.
  EXPECT_EQ(text_of("<root><a>  </a></root>", "a"), "  ");
  EXPECT_EQ(text_of("<root><A>1</A></root>", "a"), "!detail was not found: a");
  EXPECT_EQ(text_of("<root><a><![CDATA[<x>]]></a></root>", "a"), "<x>");
}

TEST(Xml, EntitiesOfADocumentTypeAreNeverExpanded) {
  const char* body = R"(<!DOCTYPE root [<!ENTITY big "AAAAAAAAAAAAAAAA">]><root status_code="200"><a>&big;</a></root>)";
  pugi::xml_document doc;
  ASSERT_TRUE(parse_xml(body, doc).has_value());
  auto root = check_root_status(doc);
  ASSERT_TRUE(root.has_value());
  auto t = child_text(*root, "a");
  ASSERT_TRUE(t.has_value());
  // The reference stays in the text literally, so a declaration in the document cannot make a
  // field grow.
  EXPECT_EQ(*t, "&big;");
}

TEST(FixedTextBuffer, WritesWholePiecesOrNothing) {
  // Exactly the length of "-2147483648", so the first append fills the buffer to the last byte and
  // no room is left for a terminator.
  char storage[11];
  FixedTextBuffer b(storage, sizeof storage);
  EXPECT_TRUE(b.append("-2147483648"));
  EXPECT_FALSE(b.append("1"));
  EXPECT_FALSE(b.append(U'x'));
  EXPECT_EQ(b.text(), "-2147483648");
  char small[3];
  FixedTextBuffer u(small, sizeof small);
  EXPECT_TRUE(u.append(U'é'));
  // The first character took two of the three bytes and this one needs three. It is refused whole,
  // so the buffer never ends in half a character.
  EXPECT_FALSE(u.append(U'€'));
  EXPECT_EQ(u.text(), "é");
}

TEST(QueryValues, DecimalWithoutPadding) {
  QueryNumberBuffer buf;
  // The minimum is spelled as a subtraction because 2147483648 does not fit an int, so negating it
  // would not be an int expression.
  EXPECT_EQ(i32_query_value(-2147483647 - 1, buf), "-2147483648");
  EXPECT_EQ(i32_query_value(0, buf), "0");
  EXPECT_EQ(i32_query_value(42, buf), "42");
  EXPECT_EQ(u32_query_value(4294967295u, buf), "4294967295");
}

TEST(Integers, StrictDecimal) {
  // A leading plus is accepted even for unsigned types, but a minus is an invalid digit there, as
  // is a sign with nothing after it.
  EXPECT_EQ(*parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32("-1").error(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse_u32("+").error(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse_u32("4294967296").error(), IntErrorKind::PosOverflow);
  EXPECT_EQ(parse_u16("65536").error(), IntErrorKind::PosOverflow);
  EXPECT_EQ(*parse_i32("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(parse_i32("-2147483649").error(), IntErrorKind::NegOverflow);
  EXPECT_EQ(parse_i32("1 ").error(), IntErrorKind::InvalidDigit);
  // Leading zeros may run past the digit count of the largest value, so overflow must be judged by
  // value, not by length.
  EXPECT_EQ(*parse_u32("00000000000000000000012"), 12u);
}

TEST(Hex, Errors) {
  EXPECT_EQ(hex_decode("abc").error().text(), "Odd number of digits");
  EXPECT_EQ(hex_decode("0g").error().text(), "Invalid character 'g' at position 1");
  // A character outside ASCII is named whole, at the position of its first byte, so the text
  // stays valid UTF-8; a stray byte that begins no character is named U+FFFD.
  EXPECT_EQ(hex_decode("0a\xC3\xA9").error().text(), "Invalid character '\xC3\xA9' at position 2");
  // The literal is split because a hex escape takes in all hex digits that follow, so "\xAC0"
  // would be read as one escape.
  EXPECT_EQ(hex_decode("\xE2\x82\xAC"
                       "0")
                .error()
                .text(),
            "Invalid character '\xE2\x82\xAC' at position 0");
  // These inputs have an even number of bytes, so the odd length error cannot apply and the
  // character itself is reported. Here A9 is a continuation byte with no lead; in the next case C3
  // is a lead byte with nothing after it.
  EXPECT_EQ(hex_decode("0\xA9").error().text(), "Invalid character '\xEF\xBF\xBD' at position 1");
  EXPECT_EQ(hex_decode("0\xC3").error().text(), "Invalid character '\xEF\xBF\xBD' at position 1");
  std::array<uint8_t, 1> one{};
  // An empty string is valid hex for zero bytes, but the target wants one byte, so the length is
  // what fails.
  EXPECT_EQ(hex_decode_into("", one).error().text(), "Invalid string length");
  EXPECT_EQ(*hex_decode("0aFf"), (std::vector<uint8_t>{0x0a, 0xff}));
}

TEST(Utf8, ValidityAndReplacement) {
  EXPECT_EQ(utf8_valid_prefix("a\xC3\xA9"), 3u);
  // The count stops before an unfinished sequence, so it can be used as a cut position.
  EXPECT_EQ(utf8_valid_prefix("a\xC3"), 1u);
  EXPECT_EQ(utf8_valid_prefix("\xED\xA0\x80"), 0u);  // a surrogate
  // One question mark stands for each bad byte, not for each broken sequence: the cut-off E2 82
  // gives two.
  EXPECT_EQ(utf8_lossy_question("a\xFF\xC3\xA9\xE2\x82"), "a?\xC3\xA9??");
}

}  // namespace
}  // namespace halvex
