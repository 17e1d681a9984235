/*
 * Turns one page argument into a typed value, or into the refusal text for it. Each public getter
 * pairs a key with a json_reader function and passes both to `required` or `optional`, which
 * settle raw bodies and missing keys before the reader sees a value. A reader's own error is
 * wrapped with the command and key on the way out, so readers need to know neither.
 */
#include "lib/dispatch/arguments.h"

#include "lib/dispatch/json_reader.h"

namespace orvane::dispatch {

// For command "save", key "name" and reason "bad" the text is: invalid args `name` for command
// `save`: bad.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string unknown_command_text(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" not found");
  return text;
}

// The command name is copied but the object is held by reference, so the JSON must outlive this
// reader.
Arguments::Arguments(std::string_view command, const nlohmann::json& object, bool raw_body)
    : command_(command), object_(object), raw_body_(raw_body) {}

template <typename T>
Outcome<T> Arguments::required(std::string_view key, Outcome<T> (*reader)(const nlohmann::json&)) const {
  // Checked first, so that a bytes call is told about its payload and not about a missing key.
  if (raw_body_) {
    return Outcome<T>::failure(invalid_args_text(command_, key,
                                                 "command " + command_ + " expected a value for key " +
                                                     std::string(key) + " but the IPC call used a bytes payload"));
  }
  // A key that is present with a null value passes this check; the reader decides about null. The
  // check also means that `at` below always finds its key.
  if (!object_.is_object() || !object_.contains(key)) {
    return Outcome<T>::failure(
        invalid_args_text(command_, key, "command " + command_ + " missing required key " + std::string(key)));
  }
  auto read = reader(object_.at(std::string(key)));
  if (!read.ok()) return Outcome<T>::failure(invalid_args_text(command_, key, read.error()));
  return read;
}

// Missing and null both succeed with an empty optional, and so does an argument value that is not
// an object, which `required` refuses. A value that is present but that the reader rejects is
// still a failure, never an empty optional.
template <typename T>
Outcome<std::optional<T>> Arguments::optional(std::string_view key, Outcome<T> (*reader)(const nlohmann::json&)) const {
  using Result = Outcome<std::optional<T>>;
  if (raw_body_) {
    return Result::failure(invalid_args_text(command_, key,
                                             "command " + command_ + " expected a value for key " + std::string(key) +
                                                 " but the IPC call used a bytes payload"));
  }
  if (!object_.is_object()) return Result::success(std::nullopt);
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return Result::success(std::nullopt);
  auto read = reader(*it);
  if (!read.ok()) return Result::failure(invalid_args_text(command_, key, read.error()));
  // The reader yields a plain T, so its value is moved into the optional here.
  return Result::success(std::move(read.value()));
}

// The reader's signature fixes T for the template, so a getter whose return type does not match
// its reader does not compile.
Outcome<std::string> Arguments::text(std::string_view key) const { return required(key, &json_reader::text); }
Outcome<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  return optional(key, &json_reader::text);
}
Outcome<bool> Arguments::boolean(std::string_view key) const { return required(key, &json_reader::boolean); }
Outcome<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  return optional(key, &json_reader::boolean);
}
Outcome<double> Arguments::number(std::string_view key) const { return required(key, &json_reader::number); }
// The result type holds 0 to 255.
Outcome<std::uint8_t> Arguments::count(std::string_view key) const { return required(key, &json_reader::u8); }
Outcome<std::vector<std::string>> Arguments::texts(std::string_view key) const {
  return required(key, &json_reader::texts);
}
Outcome<StreamTarget> Arguments::stream_target(std::string_view key) const {
  return required(key, &json_reader::stream_target);
}
Outcome<SurfaceRect> Arguments::surface_rect(std::string_view key) const {
  return required(key, &json_reader::surface_rect);
}
Outcome<Bootstrap> Arguments::bootstrap(std::string_view key) const { return required(key, &json_reader::bootstrap); }
Outcome<std::vector<TrayLease>> Arguments::tray_leases(std::string_view key) const {
  return required(key, &json_reader::tray_leases);
}
Outcome<TrayLabels> Arguments::tray_labels(std::string_view key) const {
  return required(key, &json_reader::tray_labels);
}

}  // namespace orvane::dispatch
