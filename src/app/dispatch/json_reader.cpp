/*
 * Turns the page's JSON values into typed arguments, or into a refusal text that says what was
 * found and what was expected. Small readers handle one kind of value each; RecordReader combines
 * them into a table of fields, with `into` tying a reader to the member it fills. ORVANE_TRY hands
 * the first failure straight up, so a caller gets a whole record or list or none of it. The depth
 * check stands apart from the readers and looks only at the shape of a value.
 */
#include "app/dispatch/json_reader.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "base/json_quote.h"
#include "shell/argument_text.h"

namespace orvane::dispatch::json_reader {

namespace {

using nlohmann::json;

// "invalid type: <described value>, expected <expected>".
std::string invalid_type(const json& value, const std::string& expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

std::string format_float(double v) {
  // NaN and the infinities leave early; otherwise the ".0" step below would turn "inf" into
  // "inf.0".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, and
  // it ignores the locale.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(v);
  // Keeps a whole float distinct from an integer in refusals: 3.0 is written as "3" and becomes
  // "3.0", while a text with an exponent stays as it is.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// For a value of the right kind but out of range: 300 read as u8 gives "invalid value: integer
// `300`, expected u8".
std::string invalid_value(const json& value, const std::string& expected) {
  return "invalid value: " + describe(value) + ", expected " + expected;
}

// Reads an integer into [lo, hi]; `name` is the type's name in refusals (u8, i32, ...).
template <typename T>
CommandResult<T> integer(const json& value, const char* name) {
  // Must be tested first: is_number_integer is also true for unsigned values, and one above the
  // int64 maximum would turn negative in the signed branch.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // Compared in 64 bits before the cast, which would otherwise wrap: 70000 as u16 would become
    // 4464.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return base::unexpected(invalid_value(value, name));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // The lower bound refuses -1 for unsigned types. The `v > 0` test keeps a negative number away
    // from the unsigned cast, where it would look huge and be refused even for i32.
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return base::unexpected(invalid_value(value, name));
    return static_cast<T>(v);
  }
  // Floats end here even when whole: 5.0 is refused as a type, not rounded to 5.
  return base::unexpected(invalid_type(value, name));
}

// A record read field by field, from an object (keys by name, others ignored) or from an array
// (fields in order, every field present).
template <typename Record>
class RecordReader {
 public:
  using Apply = std::function<CommandResult<void>(const json&, Record&)>;

  explicit RecordReader(std::string name) : name_(std::move(name)) {}

  // The order of the required and optional calls is also the order of the array form, so a field
  // inserted in the middle shifts the elements after it.
  RecordReader& required(std::string key, Apply apply) {
    fields_.push_back({std::move(key), true, std::move(apply)});
    return *this;
  }
  RecordReader& optional(std::string key, Apply apply) {
    fields_.push_back({std::move(key), false, std::move(apply)});
    return *this;
  }

  CommandResult<Record> read(const json& value) const {
    Record record{};
    if (value.is_object()) {
      // Walks the fields in declared order, not the page's key order, so with several bad values
      // the first declared one is reported.
      for (const auto& field : fields_) {
        auto it = value.find(field.key);
        if (it == value.end()) continue;
        // Null counts as absent for an optional field, and the member keeps its default. For a
        // required field null goes on to the reader, which refuses it by type.
        if (it->is_null() && !field.required) continue;
        if (shell::is_repeated_key(*it)) return base::unexpected("duplicate field `" + field.key + "`");
        ORVANE_TRY(field.apply(*it, record));
      }
      // Runs after the values are read, so a bad value is reported before a missing field:
      // {"y":"a"} as a SurfaceRect complains about y, not about the absent x.
      for (const auto& field : fields_) {
        if (field.required && !value.contains(field.key)) return base::unexpected("missing field `" + field.key + "`");
      }
      return record;
    }
    if (value.is_array()) {
      const std::size_t count = fields_.size();
      for (std::size_t i = 0; i < count; ++i) {
        // Optional fields need a place here too, with null to skip one: ["h"] as a StreamTarget
        // gives "invalid length 1, expected struct StreamTarget with 9 elements".
        if (i >= value.size()) {
          return base::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + name_ + " with " +
                                  std::to_string(count) + (count == 1 ? " element" : " elements"));
        }
        const auto& element = value[i];
        if (element.is_null() && !fields_[i].required) continue;
        ORVANE_TRY(fields_[i].apply(element, record));
      }
      // Checked last, so a bad element among the known fields is reported before the surplus ones.
      if (value.size() > count)
        return base::unexpected("invalid length " + std::to_string(value.size()) +
                                ", expected fewer elements in array");
      return record;
    }
    return base::unexpected(invalid_type(value, name_));
  }

 private:
  struct Field {
    std::string key;
    bool required;
    Apply apply;
  };
  std::string name_;
  std::vector<Field> fields_;
};

// Binds a reader to a member: the member is a T or an optional<T>.
template <typename Record, typename T, typename Member>
typename RecordReader<Record>::Apply into(CommandResult<T> (*reader)(const json&), Member Record::*member) {
  // Captures both pointers by value, because the lambda is stored in the reader and outlives this
  // call. The assignment wraps a T by itself when the member is an optional<T>.
  return [reader, member](const json& value, Record& record) -> CommandResult<void> {
    record.*member = ORVANE_TRY(reader(value));
    return {};
  };
}

}  // namespace

// Uses its own list of pending values instead of recursion, so deep input cannot exhaust the call
// stack. With levels 1, [1] passes and [[1]] does not: the inner array has one around it, and 1 +
// 1 exceeds 1.
bool nests_deeper_than(const json& value, std::size_t levels) {
  // Each value with the number of arrays and objects around it.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, around] = pending.back();
    pending.pop_back();
    // Only arrays and objects add a level, even empty ones; plain values never do.
    if (!node->is_structured()) continue;
    if (around + 1 > levels) return true;
    for (const auto& child : *node) pending.emplace_back(&child, around + 1);
  }
  return false;
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string: return "string " + base::json_quote(value.get_ref<const std::string&>());
    // Arrays and objects are named by kind only, which keeps their contents out of the refusal.
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";
  }
}

// Nothing is converted: the number 5 is refused, not read as "5".
CommandResult<std::string> text(const json& value) {
  if (!value.is_string()) return base::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

CommandResult<bool> boolean(const json& value) {
  if (!value.is_boolean()) return base::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// Integers are accepted too and converted, so 1 is read as 1.0.
CommandResult<double> number(const json& value) {
  if (!value.is_number()) return base::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

CommandResult<std::uint8_t> u8(const json& value) {
  return integer<std::uint8_t>(value, "u8");
}
CommandResult<std::uint16_t> u16(const json& value) {
  return integer<std::uint16_t>(value, "u16");
}
CommandResult<std::uint32_t> u32(const json& value) {
  return integer<std::uint32_t>(value, "u32");
}
CommandResult<std::int32_t> i32(const json& value) {
  return integer<std::int32_t>(value, "i32");
}

// One bad element refuses the whole list; an empty array gives an empty list.
CommandResult<std::vector<std::string>> texts(const json& value) {
  if (!value.is_array()) return base::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    out.push_back(ORVANE_TRY(text(element)));
  }
  return out;
}

CommandResult<StreamTarget> stream_target(const json& value) {
  // Built on the first call and then shared, which works because `read` is const and keeps no
  // state. `auto` must stay a value: the chain returns a reference to a temporary that ends with
  // this statement.
  static const auto reader = RecordReader<StreamTarget>("struct StreamTarget")
                                 .required("host", into(&text, &StreamTarget::host))
                                 .optional("port", into(&u16, &StreamTarget::port))
                                 .optional("app", into(&text, &StreamTarget::app))
                                 .optional("width", into(&u32, &StreamTarget::width))
                                 .optional("height", into(&u32, &StreamTarget::height))
                                 .optional("fps", into(&u32, &StreamTarget::fps))
                                 .optional("bitrateKbps", into(&u32, &StreamTarget::bitrate_kbps))
                                 .optional("codec", into(&text, &StreamTarget::codec))
                                 .optional("identityKey", into(&text, &StreamTarget::identity_key));
  return reader.read(value);
}

// The only range checked is that of i32, so negative coordinates pass.
CommandResult<SurfaceRect> surface_rect(const json& value) {
  static const auto reader = RecordReader<SurfaceRect>("struct SurfaceRect")
                                 .required("x", into(&i32, &SurfaceRect::x))
                                 .required("y", into(&i32, &SurfaceRect::y))
                                 .required("width", into(&i32, &SurfaceRect::width))
                                 .required("height", into(&i32, &SurfaceRect::height));
  return reader.read(value);
}

CommandResult<Bootstrap> bootstrap(const json& value) {
  static const auto reader =
      RecordReader<Bootstrap>("struct Bootstrap").required("apiBaseUrl", into(&text, &Bootstrap::api_base_url));
  return reader.read(value);
}

CommandResult<TrayLease> tray_lease(const json& value) {
  static const auto reader = RecordReader<TrayLease>("struct TrayLease")
                                 .required("machineId", into(&text, &TrayLease::machine_id))
                                 .required("label", into(&text, &TrayLease::label));
  return reader.read(value);
}

// Entries keep the page's order, and repeated machine ids are not merged.
CommandResult<std::vector<TrayLease>> tray_leases(const json& value) {
  if (!value.is_array()) return base::unexpected(invalid_type(value, "a sequence"));
  std::vector<TrayLease> out;
  for (const auto& element : value) {
    out.push_back(ORVANE_TRY(tray_lease(element)));
  }
  return out;
}

// When "empty" or "sendLogs" is absent or null, its member stays at its default; the other three
// texts must be present.
CommandResult<TrayLabels> tray_labels(const json& value) {
  static const auto reader = RecordReader<TrayLabels>("struct TrayLabels")
                                 .required("show", into(&text, &TrayLabels::show))
                                 .required("quit", into(&text, &TrayLabels::quit))
                                 .required("tooltip", into(&text, &TrayLabels::tooltip))
                                 .optional("empty", into(&text, &TrayLabels::empty))
                                 .optional("sendLogs", into(&text, &TrayLabels::send_logs));
  return reader.read(value);
}

}  // namespace orvane::dispatch::json_reader
