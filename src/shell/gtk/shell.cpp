/*
 * Builds the shell and forwards its public calls to one shared ShellCore. The builder collects the
 * parts, build moves them into a core, initialises it and wraps it in a Shell. handle() returns
 * that same core as an AppHandle, so a holder can keep the core alive after the Shell is gone.
 */
#include "shell/gtk/shell.h"

#include "shell/gtk/shell_core.h"

namespace orvane::shell::gtk {

ShellBuilder& ShellBuilder::config(ShellConfig config) {
  config_ = std::move(config);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}
ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_focused(FocusHook hook) {
  focus_hook_ = std::move(hook);
  return *this;
}

ShellResult<std::unique_ptr<Shell>> ShellBuilder::build() {
  // gtk_init_check reports a missing display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return base::unexpected(ShellError{"cannot open the display"});
  if (!config_.assets) return base::unexpected(ShellError{"no page files"});
  // The core must be owned by a shared_ptr before init, which hands out weak_from_this(). The
  // moves empty the builder, while state_ is shared with it.
  auto core = std::make_shared<ShellCore>(std::move(config_), std::move(setup_), std::move(handler_),
                                          std::move(focus_hook_), state_);
  if (auto ready = core->init(); !ready.has_value()) return base::unexpected(ready.error());
  return std::make_unique<Shell>(std::move(core));
}

Shell::Shell(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}
Shell::~Shell() = default;

std::shared_ptr<AppHandle> Shell::handle() const {
  return core_;
}
std::shared_ptr<ManagedState> Shell::state() const {
  return core_->state();
}
void Shell::set_command_handler(CommandHandler handler) {
  core_->set_command_handler(std::move(handler));
}
void Shell::set_focus_hook(FocusHook hook) {
  core_->set_focus_hook(std::move(hook));
}

void Shell::set_navigation_hook(NavigationHook hook) {
  core_->set_navigation_hook(std::move(hook));
}

ShellResult<int> Shell::run(RunEventHandler on_event) {
  return core_->run(std::move(on_event));
}

}  // namespace orvane::shell::gtk
