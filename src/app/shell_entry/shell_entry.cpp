// The desktop shell of the program: the GTK shell with the embedded page, the command dispatcher and
// the main window's set-up.
#include "app/shell_launch.h"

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
#include "navigation_guard/navigation_guard.h"
#include "session_end/session_end.h"
#include "platform/data_dirs.h"
#include "reporting/app_handle_slot.h"
#include "reporting/run_marker.h"
#include "shell/gtk/shell.h"
#include "shell/page_assets/embedded_assets.h"
#include "startup/progress.h"
#include "tray/status_notifier.h"
#include "tray/tray_state.h"
#include "update/update_record.h"
#include "shell/gtk/app_icon.h"
#include "app/window_setup/show_window.h"
#include "app/presentation/presentation_start.h"
#include "app/dispatch/bodies/stream_bodies.h"
#include "stream/media/ffmpeg_media.h"

namespace orvane::shell {
// Completes the type that shell_launch.h only declares, so start-up can pass the context on
// without knowing its fields. The assets pointer is borrowed from page::embedded_assets() and not
// freed here.
struct ShellContext {
  std::string version;
  gtk::WindowConfig window;  // "main", "Orvane", 1154 x 900, centred
  const page::EmbeddedAssets* assets = nullptr;
};
}  // namespace orvane::shell

namespace orvane::app {
namespace {

// The window icon's pixels for the tray, when the built-in icon decodes.
std::optional<tray::IconImage> tray_icon_image() {
  GdkPixbuf* pixbuf = shell::gtk::app_icon_pixbuf();
  if (pixbuf == nullptr) return std::nullopt;
  std::optional<tray::IconImage> image;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  // The copy below assumes four channels of 8 bits with alpha last. A pixbuf in another layout
  // leaves the image empty, and the tray is then set up without these pixels.
  if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4 &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    image = tray::IconImage{width, height, {}};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows are copied one at a time because a row may end in padding. With a width of 3 and a
    // stride of 16, row 1 starts at byte 16 but only 12 of its bytes are pixels; rgba receives
    // those 12 and ends up without gaps.
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      image->rgba.insert(image->rgba.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
    }
  }
  // Reached for accepted and refused layouts alike, so the reference is dropped on both paths; the
  // pixels were copied before.
  g_object_unref(pixbuf);
  return image;
}

// The presenter in the main window; the window is realized by the time its set-up runs. Without an
// X11 window the program still runs, only without a stream picture.
shell::ShellResult<void> start_presentation_on_main_window(const std::shared_ptr<shell::AppHandle>& app,
                                                           const std::shared_ptr<shell::ManagedState>& state) {
  // The state passed in is the shell's, the one given to create_stream_manager, so this has to run
  // after that call. A missing manager ends the process, while a missing window or a failed
  // attachment is only logged.
  auto manager = state->try_get<stream::StreamManager>();
  if (!manager) logging::panic("stream::StreamManager yönetilen durumda yok");
  auto window = app->window("main");
  // Starts out as the failure, so that a missing window and an error from present_in share the one
  // warning below.
  shell::ShellResult<void> presented = base::unexpected(shell::ShellError{"ana pencere yok"});
  if (window) presented = app::presentation::present_in(app, manager, *window);
  if (!presented.has_value()) logging::warn("stream.surface", "yayın yüzeyi bağlanamadı: " + presented.error().message);
  // Success even after the warning, because the create_stream_manager step hands this value on as
  // its own result.
  return {};
}

tray::TrayActions tray_actions() {
  tray::TrayActions actions;
  actions.show_main_window = [](shell::AppHandle& app) { window_setup::show_main_window(app); };
  actions.shutdown = [](std::shared_ptr<shell::AppHandle> app) { exit::shutdown(std::move(app)); };
  return actions;
}

// shell_state is filled once the shell is built, before its set-up step runs.
window_setup::MainWindowSetup main_window_setup(
    const std::shared_ptr<shell::ManagedState>& state,
    const std::shared_ptr<std::shared_ptr<shell::ManagedState>>& shell_state, SetupHandoff handoff) {
  window_setup::MainWindowSetup setup;
  setup.version = std::string(config::app_version_text());
  setup.dev_api = config::is_dev_api();
  // Copied out so that the closures below hold their own value; they are called after this
  // function and its handoff are gone.
  const auto started_at = handoff.started_at;
  setup.elapsed_ms = [started_at] { return startup::elapsed_ms(started_at); };
  setup.keep_app_handle = [](const std::shared_ptr<shell::AppHandle>& app) { reporting::keep_app_handle(app); };
  setup.install_session_end_hook = [](shell::Window& window) { session_end::install_session_end_hook(window); };
  // Captures the outer pointer and reads the inner one only when called. While this closure is
  // made the shell is not built yet and the inner pointer is still null, so capturing its value
  // would keep that null.
  setup.create_stream_manager =
      [shell_state](const std::shared_ptr<shell::AppHandle>& app) -> shell::ShellResult<void> {
    ORVANE_TRY(stream::create_stream_manager(app, *shell_state, stream::ffmpeg_media_openers(app),
                                             app::presentation::presenter_hooks()));
    return start_presentation_on_main_window(app, *shell_state);
  };
  // Kept behind a shared pointer so that copies of the listener closure refer to the same signal,
  // and taking it through one copy empties it for the others.
  auto signal = std::make_shared<std::optional<platform::ShowSignal>>(std::move(handoff.instance.show_signal));
  // For an instance without the lock, or without a signal, start_show_listener stays unset.
  if (handoff.instance.kind == instance::InstanceKind::Primary && signal->has_value()) {
    setup.start_show_listener = [signal](const std::shared_ptr<shell::AppHandle>& app,
                                         window_setup::MainWindowSetup::ShowWindow show) {
      if (!signal->has_value()) return;  // the handoff is consumed once
      auto owned = std::move(**signal);
      // Moving the value out leaves the optional engaged; only this reset makes a second call stop
      // at the check above.
      signal->reset();
      // An instance that is closing does not answer: the start that asked then takes the lock over.
      instance::start_show_signal_listener(std::move(owned),
                                           [app, show] { return !exit::shutdown_started() && show(app); });
    };
  }
  // Uses start-up's own state, where manage_program_state put the tray, so unlike the stream step
  // it does not depend on shell_state.
  setup.setup_tray = [state](const std::shared_ptr<shell::AppHandle>& app, std::optional<std::string> badge) {
    auto tray = state->try_get<tray::TrayState>();
    if (!tray) logging::panic("tray::TrayState yönetilen durumda yok");
    tray::StatusNotifierSettings settings;
    settings.image = tray_icon_image();
    tray->setup(app, tray_actions(), std::move(badge), tray::status_notifier_factory(std::move(settings)));
  };
  setup.announce_startup = [state, started_at](shell::AppHandle& app) {
    auto progress = state->try_get<startup::Progress>();
    if (!progress) logging::panic("startup::Progress yönetilen durumda yok");
    startup::announce_startup(app, *progress, started_at);
  };
  return setup;
}

// Translates the GTK shell's event kinds for the exit code. A kind not listed is still passed on,
// as Other.
exit::RunEvent as_exit_event(shell::gtk::RunEventKind kind) {
  switch (kind) {
    case shell::gtk::RunEventKind::Ready: return exit::RunEvent::Ready;
    case shell::gtk::RunEventKind::ExitRequested: return exit::RunEvent::ExitRequested;
    case shell::gtk::RunEventKind::Exit: return exit::RunEvent::Exit;
  }
  return exit::RunEvent::Other;
}

}  // namespace

// Leaves the window at the defaults of its type; run_shell copies the fields into the shell's
// configuration later.
std::shared_ptr<const shell::ShellContext> generate_context() {
  auto context = std::make_shared<shell::ShellContext>();
  context->version = std::string(config::app_version_text());
  context->assets = &page::embedded_assets();
  return context;
}

shell::ShellError run_shell(std::shared_ptr<const shell::ShellContext> context, ShellLaunch launch) {
  // Checked before anything is built. The error returned here becomes the text of the panic that
  // ends run.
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
    // The steps can be taken once: a repeated call finds the optional empty and reports success
    // without doing anything.
    if (!setup->has_value()) return shell::ShellResult<void>{};
    auto steps = std::move(**setup);
    setup->reset();
    return window_setup::setup_main_window(app, std::move(steps));
  });
  auto built = builder.build();
  if (!built.has_value()) return built.error();
  // The line after this one fills the inner pointer that the stream step dereferences, so it must
  // stay ahead of the set-up step.
  auto shell = std::move(built).value();
  *shell_state = shell->state();

  // The managed state that start-up registered is the shell's for the rest of the process.
  if (auto progress = state->try_get<startup::Progress>()) shell->state()->manage(progress);
  // Both states then hold the same object, not a copy, so a change made through start-up's state
  // is seen by the commands through the shell's.
  if (auto pending = state->try_get<update::PendingUpdate>()) shell->state()->manage(pending);
  if (auto tray = state->try_get<tray::TrayState>()) shell->state()->manage(tray);

  // One dispatcher serves both the page's commands and the focus hook. It is built and connected
  // before the loop starts, so the first command already has a handler.
  auto dispatcher = std::make_shared<dispatch::Dispatcher>(
      shell->handle(), shell->state(), std::make_shared<dispatch::Runtime>(), dispatch::make_program_handlers());
  shell->set_command_handler(command_bridge::command_handler_for(dispatcher));
  shell->set_focus_hook(command_bridge::focus_hook_for(dispatcher));
  shell->set_navigation_hook(navigation_guard::main_navigation_hook());

  auto ran = shell->run([](shell::AppHandle& app, const shell::gtk::RunEvent& event) {
    exit::handle_run_event(app, as_exit_event(event.kind));
  });
  if (!ran.has_value()) logging::panic(ran.error().message);
  // The final exit event has ended the process; a loop that returned otherwise ends it the same way.
  reporting::clear_run_marker();
  // No value is returned after this call, so run_shell relies on it not coming back; the only
  // errors it hands to run come from before the loop.
  exit::terminate_now(0);
}

}  // namespace orvane::app
