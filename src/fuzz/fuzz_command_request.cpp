// A page command as the shell hands it to the dispatcher: the command name from the address, the
// "x-*" headers and the body (raw bytes, or a JSON argument object). The input is the name line,
// header lines ("name: value"), an empty line, then the body; a "content-type" header of
// application/octet-stream makes the body raw, as the shell does. Commands that run on the main
// thread are dispatched without bodies, so each is read and then refused; each must answer exactly
// once, before invoke returns, and a refusal must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/dispatcher.h"
#include "shell/argument_text.h"

using namespace orvane;
using namespace orvane::dispatch;

namespace {

// The shell without windows: everything runs on the calling thread.
class NoWindowApp : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
  shell::ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    job();
    return {};
  }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t end = text.find("\n\n");
  std::string_view head = text.substr(0, end);
  const std::string_view body = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);

  Invocation call;
  call.command = std::string(head.substr(0, head.find('\n')));
  head.remove_prefix(std::min(head.size(), call.command.size() + 1));
  RawBody raw;
  bool raw_body = false;
  while (!head.empty()) {
    std::string_view line = head.substr(0, head.find('\n'));
    head.remove_prefix(std::min(head.size(), line.size() + 1));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "content-type") raw_body = value.starts_with("application/octet-stream");
    if (name.starts_with("x-")) raw.headers[name] = std::string(value);
  }
  if (raw_body) {
    raw.bytes.assign(body.begin(), body.end());
    call.raw = std::move(raw);
  } else if (!body.empty()) {
    auto args = shell::parse_arguments(body);
    if (args.is_discarded() || !(args.is_object() || args.is_null())) return 0;  // the shell refuses these
    call.args = args.is_object() ? std::move(args) : nlohmann::json::object();
  } else {
    call.args = nlohmann::json::object();
  }

  // Commands that run on a task would make the run depend on thread timing.
  const auto runs = Dispatcher::runs(call.command);
  if (runs && *runs != Runs::Main) return 0;

  static const auto runtime = std::make_shared<Runtime>(1, 1);  // never given a job
  Dispatcher dispatcher(std::make_shared<NoWindowApp>(), std::make_shared<shell::ManagedState>(), runtime, Handlers{});
  int answers = 0;
  dispatcher.invoke(std::move(call), [&answers](Answer answer) {
    ++answers;
    if (!answer.ok && answer.error.empty()) std::abort();
  });
  if (answers != 1) std::abort();
  return 0;
}
