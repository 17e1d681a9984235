/*
 * Runs read() over a table of header sets and body sizes and checks either the refusal text or the
 * parsed overlay. Each row becomes one test through the parameterized fixture, named after the
 * row. Rows with two possible faults fix the order of the checks: headers come before the body, as
 * missing_height_before_body lacks both a height and raw bytes and must report the height.
 */
#include "app/dispatch/overlay_request.h"

#include <gtest/gtest.h>

namespace orvane::dispatch::overlay_request {
namespace {

// An aggregate, so a row that expects a refusal can stop after the error text and leave the
// expected overlay at its defaults.
struct Case {
  const char* name;
  Headers headers;
  std::optional<std::size_t> body_size;  // none: a JSON body
  const char* error;                     // empty: accepted
  std::uint32_t width = 0, height = 0;
  bool dismissable = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class OverlayRequest : public ::testing::TestWithParam<Case> {};

TEST_P(OverlayRequest, ChecksHeadersBodyAndSizeInOrder) {
  const auto& c = GetParam();
  // A size of 0 gives a pointer to an empty vector, while no size gives a null pointer, so an
  // empty raw body and a JSON body stay different cases. Here the contents do not matter, just the
  // length.
  std::vector<std::uint8_t> body(c.body_size.value_or(0), 0x7f);
  auto r = read(c.headers, c.body_size ? &body : nullptr);
  if (*c.error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r.value().width, c.width);
  EXPECT_EQ(r.value().height, c.height);
  EXPECT_EQ(r.value().dismissable, c.dismissable);
  EXPECT_EQ(r.value().pixels.size(), body.size());
}

// Accepted sizes are width x height x 4: 8192 x 1 needs 32768 bytes. The 8193 rows carry their
// matching 32772 bytes, so it is the side limit that refuses them. 4294967296 does not fit 32 bits
// and fails as a header, while 4294967295 parses and fails at the size check. Dismissable needs
// exactly "1", and header names match in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Table, OverlayRequest,
    ::testing::Values(
        Case{"widest", {{"x-width", "8192"}, {"x-height", "1"}}, 32768, "", 8192, 1},
        Case{"too_wide", {{"x-width", "8193"}, {"x-height", "1"}}, 32772, "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"too_high", {{"x-width", "1"}, {"x-height", "8193"}}, 32772, "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"short_body", {{"x-width", "2"}, {"x-height", "2"}}, 15, "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"empty", {{"x-width", "0"}, {"x-height", "0"}}, 0, "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"no_width", {{"x-width", "0"}, {"x-height", "4"}}, 0, "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"no_height", {{"x-width", "4"}, {"x-height", "0"}}, 0, "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"plus_sign", {{"x-width", "+640"}, {"x-height", "1"}}, 2560, "", 640, 1},
        Case{"missing_height_before_body", {{"x-width", "2"}}, std::nullopt, "x-height başlığı eksik ya da geçersiz"},
        Case{"missing_width", {{"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"empty_width", {{"x-width", ""}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"sign_only", {{"x-width", "+"}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"two_signs", {{"x-width", "++2"}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"minus", {{"x-width", "-2"}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"blank_inside", {{"x-width", "2 "}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"overflow", {{"x-width", "4294967296"}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"u32_max_too_wide",
             {{"x-width", "4294967295"}, {"x-height", "4294967295"}},
             16,
             "bitmap uzunluğu ölçüsüyle uyuşmuyor"},
        Case{"not_ascii", {{"x-width", "\xd9\xa2"}, {"x-height", "2"}}, 16, "x-width başlığı eksik ya da geçersiz"},
        Case{"json_body", {{"x-width", "1"}, {"x-height", "1"}}, std::nullopt, "gövde ham bayt değil"},
        Case{"dismissable", {{"x-width", "1"}, {"x-height", "1"}, {"x-dismissable", "1"}}, 4, "", 1, 1, true},
        Case{"dismissable_word", {{"x-width", "1"}, {"x-height", "1"}, {"x-dismissable", "true"}}, 4, "", 1, 1, false},
        Case{"dismissable_padded", {{"x-width", "1"}, {"x-height", "1"}, {"x-dismissable", "1 "}}, 4, "", 1, 1, false},
        Case{"header_case", {{"X-Width", "1"}, {"X-HEIGHT", "1"}, {"X-Dismissable", "1"}}, 4, "", 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::dispatch::overlay_request
