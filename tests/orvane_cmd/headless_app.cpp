#include "headless_app.h"

#include "shell/main_loop/main_loop_timer.h"

namespace orvane::cmd {

namespace {
gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_job(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}
}  // namespace

HeadlessApp::HeadlessApp(std::shared_ptr<LineOutput> out)
    : out_(std::move(out)),
      main_thread_(std::this_thread::get_id()),
      context_(g_main_context_default()),
      loop_(g_main_loop_new(context_, FALSE)) {
  // The main thread owns the default context for the life of the program. Without this, a job
  // posted from another thread while the loop is not running would be run on the posting thread.
  g_main_context_acquire(context_);
}

HeadlessApp::~HeadlessApp() {
  g_main_loop_unref(loop_);
  g_main_context_release(context_);
}

std::shared_ptr<shell::Window> HeadlessApp::window(std::string_view) {
  return nullptr;
}

shell::ShellResult<void> HeadlessApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  out_->write(nlohmann::ordered_json{{"event", std::string(event)}, {"payload", payload}});
  return {};
}

shell::ShellResult<void> HeadlessApp::post_to_main_thread(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  std::lock_guard lock(mutex_);
  if (loop_ended_) return base::unexpected(shell::ShellError{"olay döngüsü artık iş almıyor"});
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)),
                             drop_job);
  return {};
}

shell::ShellResult<void> HeadlessApp::repeat_on_main_thread(std::chrono::milliseconds period,
                                                            std::function<bool()> step) {
  shell::repeat_on_default_context(period, std::move(step));
  return {};
}

bool HeadlessApp::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void HeadlessApp::request_exit(int code) {
  exit_code_ = code;
  // The loop ends from inside itself, after the work posted before the request; that also holds for
  // a request made before the loop runs, which a plain quit would lose.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_), [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

int HeadlessApp::run() {
  g_main_loop_run(loop_);
  std::lock_guard lock(mutex_);
  loop_ended_ = true;
  return exit_code_;
}

}  // namespace orvane::cmd
