// The page command arguments: an argument object read by every reader the dispatcher has, under the
// keys the commands use and under the object's own keys. A refusal must name what was wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/arguments.h"
#include "app/dispatch/json_reader.h"
#include "shell/argument_text.h"

using namespace orvane::dispatch;

namespace {

// The value itself does not matter. abort() turns a refusal with empty text into a crash, which
// the fuzzer reports together with the input.
template <typename T>
void check(const CommandResult<T>& outcome) {
  if (!outcome.has_value() && outcome.error().empty()) std::abort();
}

// Every reader runs whatever the key holds, so each also meets missing members and values of the
// wrong type.
void read_every_way(const Arguments& args, const std::string& key) {
  check(args.text(key));
  check(args.optional_text(key));
  check(args.boolean(key));
  check(args.optional_boolean(key));
  check(args.number(key));
  check(args.count(key));
  check(args.texts(key));
  check(args.stream_target(key));
  check(args.surface_rect(key));
  check(args.bootstrap(key));
  check(args.tray_leases(key));
  check(args.tray_labels(key));
}

// These readers take the value directly, without a key, so they also cover inputs that are not
// objects. The result of describe() is dropped; it only has to return.
void read_value_every_way(const nlohmann::json& value) {
  (void)json_reader::describe(value);
  check(json_reader::text(value));
  check(json_reader::boolean(value));
  check(json_reader::number(value));
  check(json_reader::u8(value));
  check(json_reader::u16(value));
  check(json_reader::u32(value));
  check(json_reader::i32(value));
  check(json_reader::texts(value));
  check(json_reader::stream_target(value));
  check(json_reader::surface_rect(value));
  check(json_reader::bootstrap(value));
  check(json_reader::tray_lease(value));
  check(json_reader::tray_leases(value));
  check(json_reader::tray_labels(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger inputs are skipped to bound the work of one run, since every member goes through all
  // the readers.
  if (size > 65536) return 0;
  auto value = orvane::shell::parse_arguments(std::string_view(reinterpret_cast<const char*>(data), size));
  // A discarded value is the JSON library's mark for text that did not parse, so there is nothing
  // to read.
  if (value.is_discarded()) return 0;
  read_value_every_way(value);
  // Numbers, arrays and other plain values have been read above; only an object has members to
  // look up by key.
  if (!value.is_object()) return 0;

  // The fixed names are tried even if the input lacks them: "{}" still gives thirteen lookups of
  // absent keys.
  std::vector<std::string> keys = {"target", "rect", "bootstrap", "leases", "labels", "ids",    "volume",
                                   "muted",  "host", "visible",   "active", "count",  "missing"};
  for (const auto& [key, member] : value.items()) {
    // A name already in the list is added again, so {"rect":1} has "rect" read twice, with no
    // effect on the result.
    keys.push_back(key);
    read_value_every_way(member);
  }
  // Both objects wrap the same value but differ in command name and in the last flag, so each key
  // is read under both settings.
  const Arguments args("stream_start", value, false);
  const Arguments raw("stream_set_overlay", value, true);
  for (const auto& key : keys) {
    read_every_way(args, key);
    read_every_way(raw, key);
  }
  return 0;
}
