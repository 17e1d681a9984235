/*
 * Feeds parsed JSON to the readers and compares either the value or the exact refusal text. Scalar
 * and string-list readers run through one parameterized table, where shown turns differently typed
 * results into strings. Record readers get a second table, where refusal keeps just the error,
 * plus separate tests that look at the fields of accepted records. The wording is compared as a
 * whole, so a changed word, backtick or number format in a message fails here.
 */
#include "app/dispatch/json_reader.h"

#include <gtest/gtest.h>

namespace orvane::dispatch::json_reader {
namespace {

using nlohmann::json;

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::function<std::string(const json&)> read;  // "ok:<value>" or the refusal
  const char* input;
  const char* expected;
};

// Erases the reader's result type so that readers of strings, numbers and lists fit one table. The
// reader is held as a plain function pointer, which the returned closure copies, so nothing
// dangles once this returns.
template <typename T>
std::function<std::string(const json&)> shown(CommandResult<T> (*reader)(const json&)) {
  return [reader](const json& v) {
    auto r = reader(v);
    if (!r.has_value()) return r.error();
    // Dumping through json keeps the type visible: number reading 1 gives "ok:1.0" because the
    // value is a double, u8 reading 0 gives "ok:0", and text keeps its quotes.
    return "ok:" + json(r.value()).dump();
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure; without
// it the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ScalarReaders : public ::testing::TestWithParam<Case> {};

TEST_P(ScalarReaders, AcceptOrRefuseWithTheReadersReason) {
  const auto& c = GetParam();
  EXPECT_EQ(c.read(json::parse(c.input)), c.expected);
}

// Two kinds of refusal are kept apart. A wrong JSON kind is an "invalid type", while an integer
// outside the range is an "invalid value": for u8, 255 passes, 256 and -1 are invalid values, and
// 2.0 is an invalid type although it is whole. The number reader is looser and takes integers as
// well as fractions. The limits are tried from both sides where it matters, as with i32, which
// accepts -2147483648 and refuses -2147483649.
INSTANTIATE_TEST_SUITE_P(
    Table, ScalarReaders,
    ::testing::Values(
        Case{"text", shown(&text), R"("abc")", R"(ok:"abc")"},
        Case{"text_null", shown(&text), "null", "invalid type: null, expected a string"},
        Case{"text_number", shown(&text), "5", "invalid type: integer `5`, expected a string"},
        Case{"text_bool", shown(&text), "true", "invalid type: boolean `true`, expected a string"},
        Case{"text_array", shown(&text), "[]", "invalid type: sequence, expected a string"},
        Case{"text_map", shown(&text), "{}", "invalid type: map, expected a string"},
        Case{"boolean", shown(&boolean), "false", "ok:false"},
        Case{"boolean_word", shown(&boolean), R"("true")", R"(invalid type: string "true", expected a boolean)"},
        Case{"boolean_number", shown(&boolean), "1", "invalid type: integer `1`, expected a boolean"},
        Case{"number_integer", shown(&number), "1", "ok:1.0"},
        Case{"number_fraction", shown(&number), "0.25", "ok:0.25"},
        Case{"number_negative", shown(&number), "-3", "ok:-3.0"},
        Case{"number_text", shown(&number), R"("1")", R"(invalid type: string "1", expected f64)"},
        Case{"count_zero", shown(&u8), "0", "ok:0"}, Case{"count_max", shown(&u8), "255", "ok:255"},
        Case{"count_over", shown(&u8), "256", "invalid value: integer `256`, expected u8"},
        Case{"count_negative", shown(&u8), "-1", "invalid value: integer `-1`, expected u8"},
        Case{"count_fraction", shown(&u8), "2.0", "invalid type: floating point `2.0`, expected u8"},
        Case{"count_fraction_half", shown(&u8), "2.5", "invalid type: floating point `2.5`, expected u8"},
        Case{"u16_over", shown(&u16), "65536", "invalid value: integer `65536`, expected u16"},
        Case{"u32_max", shown(&u32), "4294967295", "ok:4294967295"},
        Case{"u32_over", shown(&u32), "4294967296", "invalid value: integer `4294967296`, expected u32"},
        Case{"i32_min", shown(&i32), "-2147483648", "ok:-2147483648"},
        Case{"i32_under", shown(&i32), "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        Case{"i32_over", shown(&i32), "2147483648", "invalid value: integer `2147483648`, expected i32"},
        Case{"texts", shown(&texts), R"(["a","b"])", R"(ok:["a","b"])"},
        Case{"texts_empty", shown(&texts), "[]", "ok:[]"},
        Case{"texts_mixed", shown(&texts), R"(["a",1])", "invalid type: integer `1`, expected a string"},
        Case{"texts_not_list", shown(&texts), R"("a")", R"(invalid type: string "a", expected a sequence)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTargetReader, KeepsAbsentAndNullOptionalsAbsentAndIgnoresOtherKeys) {
  // Covers three situations at once: port is present but null, width and bitrateKbps are absent,
  // and extra is a key the record does not know, holding an array that must not cause a refusal.
  auto r = stream_target(json::parse(R"({"host":"10.0.0.2","port":null,"fps":120,"extra":[1],"identityKey":"L1"})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r.value().host, "10.0.0.2");
  EXPECT_FALSE(r.value().port);
  // Comparing an optional with a plain value also proves that it is set, since an empty optional
  // never equals a value.
  EXPECT_EQ(r.value().fps, 120u);
  EXPECT_FALSE(r.value().width);
  EXPECT_FALSE(r.value().bitrate_kbps);
  EXPECT_EQ(r.value().identity_key, "L1");
}

TEST(StreamTargetReader, ReadsEveryField) {
  // Keys are camelCase in the JSON and snake_case in the struct, so bitrateKbps has to land in
  // bitrate_kbps.
  auto r = stream_target(json::parse(
      R"({"host":"h","port":47989,"app":"Steam","width":2560,"height":1440,"fps":60,"bitrateKbps":50000,"codec":"hevc","identityKey":"k"})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& t = r.value();
  EXPECT_EQ(t.port, 47989);
  EXPECT_EQ(t.app, "Steam");
  EXPECT_EQ(t.width, 2560u);
  EXPECT_EQ(t.height, 1440u);
  EXPECT_EQ(t.bitrate_kbps, 50000u);
  EXPECT_EQ(t.codec, "hevc");
}

// Unlike shown, this never converts the value to json, so it works for record types that have no
// such conversion. An unexpected success yields "accepted", which matches none of the expected
// texts and so fails the row.
template <typename T>
std::function<std::string(const json&)> refusal(CommandResult<T> (*reader)(const json&)) {
  return [reader](const json& v) {
    auto r = reader(v);
    return r.has_value() ? std::string("accepted") : r.error();
  };
}

TEST(RecordReaders, RefuseWithTheRecordsWording) {
  // A missing required field is named, but a required field that is present and null is a type
  // refusal, as {"host":null} shows. Errors inside a field or list element come out with the inner
  // reader's wording and no path: [5] given to tray_leases complains about struct TrayLease, not
  // about the list. For bootstrap, arrays are judged by length too: none and two elements are
  // refused with different texts, while [1] has the right length and fails on its element.
  const std::vector<std::tuple<std::function<std::string(const json&)>, const char*, const char*>> cases = {
      {refusal(&stream_target), R"({"port":1})", "missing field `host`"},
      {refusal(&stream_target), R"({"host":"h","port":70000})", "invalid value: integer `70000`, expected u16"},
      {refusal(&stream_target), R"({"host":"h","width":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {refusal(&stream_target), R"({"host":"h","height":-1})", "invalid value: integer `-1`, expected u32"},
      {refusal(&stream_target), R"({"host":null})", "invalid type: null, expected a string"},
      {refusal(&stream_target), R"("h")", R"(invalid type: string "h", expected struct StreamTarget)"},
      {refusal(&surface_rect), R"({"x":0,"y":0,"width":10})", "missing field `height`"},
      {refusal(&surface_rect), R"({"x":0.5,"y":0,"width":10,"height":1})",
       "invalid type: floating point `0.5`, expected i32"},
      {refusal(&bootstrap), "{}", "missing field `apiBaseUrl`"},
      {refusal(&bootstrap), R"({"apiBaseUrl":5})", "invalid type: integer `5`, expected a string"},
      {refusal(&bootstrap), "5", "invalid type: integer `5`, expected struct Bootstrap"},
      {refusal(&bootstrap), "[]", "invalid length 0, expected struct Bootstrap with 1 element"},
      {refusal(&bootstrap), R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {refusal(&bootstrap), "[1]", "invalid type: integer `1`, expected a string"},
      {refusal(&tray_labels), R"({"show":"Göster","quit":"Çık"})", "missing field `tooltip`"},
      {refusal(&tray_labels), R"({"show":"a","quit":"b","tooltip":"c","empty":3})",
       "invalid type: integer `3`, expected a string"},
      {refusal(&tray_leases), R"([{"machineId":"m1"}])", "missing field `label`"},
      {refusal(&tray_leases), R"({"machineId":"m1","label":"x"})", "invalid type: map, expected a sequence"},
      {refusal(&tray_leases), R"([5])", "invalid type: integer `5`, expected struct TrayLease"},
  };
  for (const auto& [reader, input, expected] : cases) {
    // The input is printed on a mismatch because the rows have no names of their own.
    EXPECT_EQ(reader(json::parse(input)), expected) << input;
  }
}

TEST(RecordReaders, BootstrapAlsoComesAsAOneElementArray) {
  // The single element stands for apiBaseUrl by position; the object form below gives the same
  // field by key and ignores the extra one.
  auto r = bootstrap(json::parse(R"(["https://api.example"])"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r.value().api_base_url, "https://api.example");
  auto o = bootstrap(json::parse(R"({"apiBaseUrl":"https://x","other":1})"));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o.value().api_base_url, "https://x");
}

TEST(RecordReaders, TrayLabelsOptionalTextsMayBeNull) {
  // Null and a given string are both accepted for optional labels: empty stays unset, while
  // sendLogs arrives in send_logs.
  auto r = tray_labels(json::parse(R"({"show":"a","quit":"b","tooltip":"c","empty":null,"sendLogs":"d"})"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r.value().empty);
  EXPECT_EQ(r.value().send_logs, "d");
}

TEST(Describe, ShowsTextsAsJsonAndFloatsWithADecimalPoint) {
  EXPECT_EQ(describe(json("a\"b")), R"(string "a\"b")");
  // The kept ".0" separates a whole float from an integer in refusals, so a reader turning down
  // 2.0 reports `2.0` and not `2`.
  EXPECT_EQ(describe(json(3.0)), "floating point `3.0`");
}

}  // namespace
}  // namespace orvane::dispatch::json_reader
