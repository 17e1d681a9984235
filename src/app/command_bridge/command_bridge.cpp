/*
 * Turns the shell's page commands into dispatcher invocations and the dispatcher's answers into
 * shell replies, and forwards window focus events. Both lambdas hold the dispatcher by shared
 * pointer, so it lives at least as long as the shell keeps either of them.
 */
#include "app/command_bridge/command_bridge.h"

namespace orvane::command_bridge {

shell::gtk::CommandHandler command_handler_for(std::shared_ptr<dispatch::Dispatcher> dispatcher) {
  return [dispatcher](shell::gtk::Command command, std::function<void(shell::gtk::CommandReply)> reply) {
    dispatch::Invocation call;
    call.command = std::move(command.name);
    call.args = std::move(command.args);
    call.window = std::move(command.window);
    // Left unset when the command carried no raw body.
    if (command.raw) call.raw = dispatch::RawBody{std::move(command.raw->headers), std::move(command.raw->bytes)};
    dispatcher->invoke(std::move(call), [reply = std::move(reply)](dispatch::Answer answer) {
      reply(shell::gtk::CommandReply{answer.ok, std::move(answer.value), std::move(answer.error)});
    });
  };
}

shell::gtk::FocusHook focus_hook_for(std::shared_ptr<dispatch::Dispatcher> dispatcher) {
  return [dispatcher](const std::shared_ptr<shell::Window>& window) { dispatcher->on_window_focused(window); };
}

}  // namespace orvane::command_bridge
