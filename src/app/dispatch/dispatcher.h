#pragma once
// The page command dispatcher: every command the page invokes by name arrives here with its argument
// object (or, for stream_set_overlay, a raw body with headers). The dispatcher recognises the
// program's 44 commands, reads their arguments the same way for all of them, runs the body that owns
// the work and answers exactly once: a JSON value, or one error text.
//
// invoke() is called on the main thread. Synchronous commands run and answer before it returns;
// asynchronous ones are moved to the run time and answer later, posted back to the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/handlers.h"
#include "app/dispatch/runtime.h"
#include "shell/app_handle.h"
#include "shell/managed_state.h"

namespace orvane::dispatch {

// A raw request body and its headers (header names in lower case).
struct RawBody {
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> bytes;
};

struct Invocation {
  std::string command;
  nlohmann::json args;          // the argument object; ignored when `raw` is set
  std::optional<RawBody> raw;   // set only when the page sent raw bytes
  std::string window = "main";  // label of the window whose web view sent the command
};

struct Answer {
  bool ok;
  nlohmann::ordered_json value;  // when ok; objects keep the order their producer wrote
  std::string error;             // when not ok
};

// Called exactly once per invoke(), on the main thread. Only when the event loop has ended before an
// asynchronous answer could be posted back is the responder dropped without being called.
using Responder = std::function<void(Answer)>;

enum class Runs { Main, Task, TaskBlocking };

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<shell::ManagedState> state,
             std::shared_ptr<Runtime> runtime, Handlers handlers);

  void invoke(Invocation call, Responder respond);

  // Whether the name is one of the program's commands (exact, case-sensitive).
  static bool owns(std::string_view command);
  // How a known command runs; absent for unknown names.
  static std::optional<Runs> runs(std::string_view command);
  static const std::vector<std::string_view>& command_names();

  // The shell's window-event hook: a window gained the input focus.
  void on_window_focused(const std::shared_ptr<shell::Window>& window);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::dispatch
