#pragma once
// Reads a command's page keys from its argument object. A refusal is the full text the page receives:
// "invalid args `KEY` for command `CMD`: REASON". Keys that the command does not name are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch/outcome.h"
#include "lib/dispatch/records.h"

namespace orvane::dispatch {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string unknown_command_text(std::string_view command);

class Arguments {
 public:
  // `raw_body` is true when the call carried raw bytes instead of an argument object.
  Arguments(std::string_view command, const nlohmann::json& object, bool raw_body);

  Outcome<std::string> text(std::string_view key) const;
  Outcome<std::optional<std::string>> optional_text(std::string_view key) const;
  Outcome<bool> boolean(std::string_view key) const;
  Outcome<std::optional<bool>> optional_boolean(std::string_view key) const;
  Outcome<double> number(std::string_view key) const;
  Outcome<std::uint8_t> count(std::string_view key) const;
  Outcome<std::vector<std::string>> texts(std::string_view key) const;
  Outcome<StreamTarget> stream_target(std::string_view key) const;
  Outcome<SurfaceRect> surface_rect(std::string_view key) const;
  Outcome<Bootstrap> bootstrap(std::string_view key) const;
  Outcome<std::vector<TrayLease>> tray_leases(std::string_view key) const;
  Outcome<TrayLabels> tray_labels(std::string_view key) const;

 private:
  template <typename T>
  Outcome<T> required(std::string_view key, Outcome<T> (*reader)(const nlohmann::json&)) const;
  template <typename T>
  Outcome<std::optional<T>> optional(std::string_view key, Outcome<T> (*reader)(const nlohmann::json&)) const;

  std::string command_;
  const nlohmann::json& object_;
  bool raw_body_;
};

}  // namespace orvane::dispatch
