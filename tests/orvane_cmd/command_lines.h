#pragma once
// The input lines of orvane-cmd: {"id":N,"cmd":NAME,"args":{...}}, and for a raw body
// {"id":N,"cmd":NAME,"headers":{...},"bodyFile":PATH} (either key makes the call a raw one).

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatcher.h"

namespace orvane::cmd {

struct CommandLine {
  nlohmann::json id;
  dispatch::Invocation call;
};

struct LineError {
  nlohmann::json id;  // null when the line carried none
  std::string text;
};

std::variant<CommandLine, LineError> read_command_line(const std::string& line);

}  // namespace orvane::cmd
