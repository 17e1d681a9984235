// The desktop shell of the program: the GTK shell with the embedded page, the command dispatcher and
// the main window's set-up.
#include "app/shell_entry/shell_entry.h"

#include <optional>
#include <string>

#include "app/command_bridge/command_bridge.h"
#include "app/dispatch/bodies/program_handlers.h"
#include "app/dispatch/dispatcher.h"
#include "app/exit/exit.h"
#include "app/window_setup/setup_main_window.h"
#include "config/service_address.h"
#include "config/version.h"
#include "instance/single_instance.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "platform/data_dirs.h"
#include "reporting/app_handle_slot.h"
#include "reporting/run_marker.h"
#include "shell/gtk/shell.h"
#include "shell/page_assets/embedded_assets.h"
#include "startup/progress.h"
#include "stream/manager/stream_commands.h"
#include "stream/session/media_openers.h"

namespace orvane::shell {
struct ShellContext {
  std::string version;
  gtk::WindowConfig window;  // "main", "Orvane", 1154 x 900, centred
  const page::EmbeddedAssets* assets = nullptr;
};
}  // namespace orvane::shell

namespace orvane::app {
namespace {

// Set-up steps of services that this build does not carry yet: they say so and the set-up goes on.
void not_in_this_build(const char* what) {
  logging::info(logging::targets::kLib, std::string(what) + " bu yapıda yok; kurulum sürüyor");
}

// shell_state is filled once the shell is built, before its set-up step runs.
window_setup::MainWindowSetup main_window_setup(
    const std::shared_ptr<shell::ManagedState>& state,
    const std::shared_ptr<std::shared_ptr<shell::ManagedState>>& shell_state, SetupHandoff handoff) {
  window_setup::MainWindowSetup setup;
  setup.version = std::string(config::app_version_text());
  setup.dev_api = config::is_dev_api();
  const auto started_at = handoff.started_at;
  setup.elapsed_ms = [started_at] { return startup::elapsed_ms(started_at); };
  setup.keep_app_handle = [](const std::shared_ptr<shell::AppHandle>& app) { reporting::keep_app_handle(app); };
  setup.install_session_end_hook = [](shell::Window&) { not_in_this_build("oturum sonu kancası"); };
  // The real decoders take the counting media's place once they are built.
  setup.create_stream_manager = [shell_state](const std::shared_ptr<shell::AppHandle>& app) {
    return stream::create_stream_manager(app, *shell_state, stream::counting_media_openers());
  };
  auto signal = std::make_shared<std::optional<platform::ShowSignal>>(std::move(handoff.instance.show_signal));
  if (handoff.instance.kind == instance::InstanceKind::Primary && signal->has_value()) {
    setup.start_show_listener = [signal](const std::shared_ptr<shell::AppHandle>& app,
                                         std::function<void(shell::AppHandle&)> show) {
      if (!signal->has_value()) return;  // the handoff is consumed once
      auto owned = std::move(**signal);
      signal->reset();
      instance::start_show_signal_listener(std::move(owned), [app, show] { show(*app); });
    };
  }
  setup.setup_tray = [](const std::shared_ptr<shell::AppHandle>&, std::optional<std::string>) {
    not_in_this_build("tepsi simgesi");
  };
  setup.announce_startup = [state, started_at](shell::AppHandle& app) {
    auto progress = state->try_get<startup::Progress>();
    if (!progress) logging::panic("startup::Progress yönetilen durumda yok");
    startup::announce_startup(app, *progress, started_at);
  };
  return setup;
}

exit::RunEvent as_exit_event(shell::gtk::RunEventKind kind) {
  switch (kind) {
    case shell::gtk::RunEventKind::Ready: return exit::RunEvent::Ready;
    case shell::gtk::RunEventKind::ExitRequested: return exit::RunEvent::ExitRequested;
    case shell::gtk::RunEventKind::Exit: return exit::RunEvent::Exit;
  }
  return exit::RunEvent::Other;
}

}  // namespace

std::shared_ptr<const shell::ShellContext> generate_context() {
  auto context = std::make_shared<shell::ShellContext>();
  context->version = std::string(config::app_version_text());
  context->assets = &page::embedded_assets();
  return context;
}

shell::ShellError run_shell(std::shared_ptr<const shell::ShellContext> context, ShellLaunch launch) {
  auto data_folder = platform::app_data_dir();
  if (!data_folder) return shell::ShellError{"uygulama veri klasörü bulunamadı (XDG_DATA_HOME ve HOME yok)"};

  shell::gtk::ShellConfig config;
  config.window = context->window;
  config.version = context->version;
  config.data_folder = *data_folder;
  config.assets = context->assets;

  auto state = launch.state;
  auto shell_state = std::make_shared<std::shared_ptr<shell::ManagedState>>();
  auto setup = std::make_shared<std::optional<window_setup::MainWindowSetup>>(
      main_window_setup(state, shell_state, std::move(launch.handoff)));
  shell::gtk::ShellBuilder builder;
  builder.config(std::move(config)).setup([setup](const std::shared_ptr<shell::AppHandle>& app) {
    if (!setup->has_value()) return shell::ShellResult<void>{};
    auto steps = std::move(**setup);
    setup->reset();
    return window_setup::setup_main_window(app, std::move(steps));
  });
  auto built = builder.build();
  if (!built.has_value()) return built.error();
  auto shell = std::move(built).value();
  *shell_state = shell->state();

  // The managed state that start-up registered is the shell's for the rest of the process.
  if (auto progress = state->try_get<startup::Progress>()) shell->state()->manage(progress);

  auto dispatcher = std::make_shared<dispatch::Dispatcher>(
      shell->handle(), shell->state(), std::make_shared<dispatch::Runtime>(), dispatch::make_program_handlers());
  shell->set_command_handler(command_bridge::command_handler_for(dispatcher));
  shell->set_focus_hook(command_bridge::focus_hook_for(dispatcher));

  auto ran = shell->run([](shell::AppHandle& app, const shell::gtk::RunEvent& event) {
    exit::handle_run_event(app, as_exit_event(event.kind));
  });
  if (!ran.has_value()) logging::panic(ran.error().message);
  // The final exit event has ended the process; a loop that returned otherwise ends it the same way.
  reporting::clear_run_marker();
  exit::terminate_now(0);
}

}  // namespace orvane::app
