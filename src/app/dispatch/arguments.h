#pragma once
// Reads a command's page keys from its argument object. A refusal is the full text the page receives:
// "invalid args `KEY` for command `CMD`: REASON". Keys that the command does not name are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_result.h"
#include "app/dispatch/records.h"

namespace orvane::dispatch {

class Arguments {
 public:
  // `raw_body` is true when the call carried raw bytes instead of an argument object.
  Arguments(std::string_view command, const nlohmann::json& object, bool raw_body);

  CommandResult<std::string> text(std::string_view key) const;
  CommandResult<std::optional<std::string>> optional_text(std::string_view key) const;
  CommandResult<bool> boolean(std::string_view key) const;
  CommandResult<std::optional<bool>> optional_boolean(std::string_view key) const;
  CommandResult<double> number(std::string_view key) const;
  CommandResult<std::uint8_t> count(std::string_view key) const;
  CommandResult<std::vector<std::string>> texts(std::string_view key) const;
  CommandResult<StreamTarget> stream_target(std::string_view key) const;
  CommandResult<SurfaceRect> surface_rect(std::string_view key) const;
  CommandResult<Bootstrap> bootstrap(std::string_view key) const;
  CommandResult<std::vector<TrayLease>> tray_leases(std::string_view key) const;
  CommandResult<TrayLabels> tray_labels(std::string_view key) const;

 private:
  template <typename T>
  CommandResult<T> required(std::string_view key, CommandResult<T> (*reader)(const nlohmann::json&)) const;
  template <typename T>
  CommandResult<std::optional<T>> optional(std::string_view key,
                                           CommandResult<T> (*reader)(const nlohmann::json&)) const;

  std::string raw_body_text(std::string_view key) const;

  std::string command_;
  const nlohmann::json& object_;
  bool raw_body_;
};

}  // namespace orvane::dispatch
