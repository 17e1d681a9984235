/*
 * Looks up a command's keys in its JSON arguments, passes each value to a typed reader and wraps a
 * failure in text that names the key and the command. The public accessors differ in the reader
 * they pick; the checks before it sit in two templates, one for keys that must be there and one
 * for keys that may be absent. The nesting check is a free function that works on the whole
 * argument value.
 */
#include "app/dispatch/arguments.h"

#include "app/dispatch/json_reader.h"
#include "app/dispatch/refusal_texts.h"
#include "shell/argument_text.h"

namespace orvane::dispatch {
namespace {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string repeated_text(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace

std::string unknown_command_text(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" not found");
  return text;
}

std::string not_available_text(std::string_view command) {
  return "bu işlev bu sürümde henüz yok: " + std::string(command);
}

// Returns nothing when the arguments are within the limit; otherwise the refusal, which names the
// offending key where there is one.
std::optional<std::string> nesting_refusal(std::string_view command, const nlohmann::json& args) {
  using json_reader::kMaxNesting;
  if (!json_reader::nests_deeper_than(args, kMaxNesting)) return std::nullopt;
  const std::string reason = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      // The argument object itself takes up one level, so its values are measured against one
      // less: were the limit 3, a value could use 2. Keys are visited in sorted order, so of two
      // values that are too deep the alphabetically first is named.
      if (json_reader::nests_deeper_than(value, kMaxNesting - 1)) return invalid_args_text(command, key, reason);
    }
  }
  // Reached when the arguments are not an object, an array for example, and so have no key to
  // blame.
  return invalid_args_text(command, "args", reason);
}

// The command name is copied, but the JSON is kept by reference: it must outlive this reader.
Arguments::Arguments(std::string_view command, const nlohmann::json& object, bool raw_body)
    : command_(command), object_(object), raw_body_(raw_body) {}

// The checks run from the outside in: raw body, missing key, repeated key, then the reader. A null
// value counts as present here and goes to the reader, unlike in optional().
template <typename T>
CommandResult<T> Arguments::required(std::string_view key, CommandResult<T> (*reader)(const nlohmann::json&)) const {
  if (raw_body_) return base::unexpected(raw_body_text(key));
  // Has to come before at(), which throws for a key that is not there.
  if (!object_.is_object() || !object_.contains(key)) {
    return base::unexpected(
        invalid_args_text(command_, key, "command " + command_ + " missing required key " + std::string(key)));
  }
  const auto& value = object_.at(std::string(key));
  if (shell::is_repeated_key(value)) return base::unexpected(invalid_args_text(command_, key, repeated_text(key)));
  auto read = reader(value);
  if (!read) return base::unexpected(invalid_args_text(command_, key, read.error()));
  return read;
}

// Absent and wrong are kept apart: a missing key gives an empty value, while one that is present
// but unreadable is still refused.
template <typename T>
CommandResult<std::optional<T>> Arguments::optional(std::string_view key,
                                                    CommandResult<T> (*reader)(const nlohmann::json&)) const {
  if (raw_body_) return base::unexpected(raw_body_text(key));
  if (!object_.is_object()) return std::optional<T>();
  auto it = object_.find(key);
  // Null means the same as absent. The test against end() comes first because the iterator may not
  // be dereferenced there.
  if (it == object_.end() || it->is_null()) return std::optional<T>();
  if (shell::is_repeated_key(*it)) return base::unexpected(invalid_args_text(command_, key, repeated_text(key)));
  auto read = reader(*it);
  if (!read) return base::unexpected(invalid_args_text(command_, key, read.error()));
  return std::optional<T>(std::move(read).value());
}

// For key "host" of command "start" the reason reads: command start expected a value for key host
// but the IPC call used a bytes payload.
std::string Arguments::raw_body_text(std::string_view key) const {
  return invalid_args_text(command_, key,
                           "command " + command_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
}

// Here and below, the reader's signature fixes T, so a new kind of key needs a reader that takes
// the JSON value and returns a CommandResult of its type.
CommandResult<std::string> Arguments::text(std::string_view key) const {
  return required(key, &json_reader::text);
}
CommandResult<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  return optional(key, &json_reader::text);
}
CommandResult<bool> Arguments::boolean(std::string_view key) const {
  return required(key, &json_reader::boolean);
}
CommandResult<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  return optional(key, &json_reader::boolean);
}
CommandResult<double> Arguments::number(std::string_view key) const {
  return required(key, &json_reader::number);
}
CommandResult<std::uint8_t> Arguments::count(std::string_view key) const {
  return required(key, &json_reader::u8);
}
CommandResult<std::vector<std::string>> Arguments::texts(std::string_view key) const {
  return required(key, &json_reader::texts);
}
CommandResult<StreamTarget> Arguments::stream_target(std::string_view key) const {
  return required(key, &json_reader::stream_target);
}
CommandResult<SurfaceRect> Arguments::surface_rect(std::string_view key) const {
  return required(key, &json_reader::surface_rect);
}
CommandResult<Bootstrap> Arguments::bootstrap(std::string_view key) const {
  return required(key, &json_reader::bootstrap);
}
CommandResult<std::vector<TrayLease>> Arguments::tray_leases(std::string_view key) const {
  return required(key, &json_reader::tray_leases);
}
CommandResult<TrayLabels> Arguments::tray_labels(std::string_view key) const {
  return required(key, &json_reader::tray_labels);
}

}  // namespace orvane::dispatch
