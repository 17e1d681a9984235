// orvane-cmd: the program's command dispatcher without a web view, for tests. It reads one command
// per line on standard input and prints each answer and each event as one JSON line on standard
// output, running the same GLib main loop and thread rules as the real shell.

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "command_lines.h"
#include "headless_app.h"
#include "app/dispatch/dispatcher.h"
#include "line_output.h"
#include "presenter_probe.h"
#include "program_start.h"
#include "test_pads.h"

namespace orvane::cmd {
namespace {

// Counts the commands still waiting for their answer, and ends the loop once input has ended and
// nothing is waiting any more. Touched on the main thread only.
class Pending {
 public:
  explicit Pending(std::shared_ptr<HeadlessApp> app) : app_(std::move(app)) {}
  void started() { ++waiting_; }
  void answered() {
    --waiting_;
    maybe_end();
  }
  void input_ended() {
    input_ended_ = true;
    maybe_end();
  }

 private:
  void maybe_end() {
    if (input_ended_ && waiting_ == 0) app_->request_exit(0);
  }
  std::shared_ptr<HeadlessApp> app_;
  int waiting_ = 0;
  bool input_ended_ = false;
};

nlohmann::ordered_json answer_line(const nlohmann::json& id, const dispatch::Answer& answer) {
  if (answer.ok) return nlohmann::ordered_json{{"id", id}, {"ok", answer.value}};
  return nlohmann::ordered_json{{"id", id}, {"err", answer.error}};
}

int run(bool windowed) {
  auto out = std::make_shared<LineOutput>();
  auto app = std::make_shared<HeadlessApp>(out);
  auto started = start_program(app);
  if (!started.ok) return started.exit_code;

  auto runtime = std::make_shared<dispatch::Runtime>();
  auto dispatcher = std::make_shared<dispatch::Dispatcher>(app, started.state, runtime, std::move(started.handlers));
  auto pending = std::make_shared<Pending>(app);
  auto pads = std::make_shared<TestPads>();

  after_setup(app, started.state, windowed);

  // Standard input is read on its own thread; every line becomes a main-thread job, in order.
  std::thread([app, dispatcher, pending, pads, out] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto posted = app->post_to_main_thread([line, dispatcher, pending, pads, out] {
        auto read = read_command_line(line);
        if (auto* error = std::get_if<LineError>(&read)) {
          out->write(nlohmann::json{{"id", error->id}, {"err", error->text}});
          return;
        }
        auto& command = std::get<CommandLine>(read);
        if (command.call.command == kPresenterProbeCommand) {
          out->write(nlohmann::json{{"id", command.id}, {"ok", presenter_probe()}});
          return;
        }
        if (auto answer = pads->run(command.call)) {
          out->write(answer_line(command.id, *answer));
          return;
        }
        pending->started();
        dispatcher->invoke(std::move(command.call), [id = command.id, pending, out](dispatch::Answer answer) {
          out->write(answer_line(id, answer));
          pending->answered();
        });
      });
      if (!posted.has_value()) return;
    }
    // When the loop is already gone nothing waits for the end of input any more.
    (void)app->post_to_main_thread([pending] { pending->input_ended(); });
  }).detach();

  app->run();
  return finish_program(app);
}

}  // namespace
}  // namespace orvane::cmd

// --window: a real main window with the stream's presenter (needs an X server).
int main(int argc, char** argv) {
  const bool windowed = argc > 1 && std::string_view(argv[1]) == "--window";
  return orvane::cmd::run(windowed);
}
