#include <gdk/gdkx.h>

#include <cstdlib>

#include "shell/gtk/frame_extents.h"
#include "shell/gtk/shell_core.h"
#include "shell/gtk/software_gl.h"

namespace orvane::shell::gtk {

namespace {

ShellResult<void> done() {
  return {};
}
ShellError gone() {
  return ShellError{"window is gone"};
}

// Where GL is drawn by the processor, WebKit's accelerated compositing paints the page later and
// holds more memory than its own software painting; where a GPU draws, WebKit decides.
void turn_off_compositing_in_software(WebKitWebView* view) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  if (!gl_renders_in_software(x_server_extensions(GDK_DISPLAY_XDISPLAY(display)), std::getenv("LIBGL_ALWAYS_SOFTWARE")))
    return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

ShellWindow::ShellWindow(std::weak_ptr<ShellCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

ShellWindow::~ShellWindow() = default;

void ShellWindow::create(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  turn_off_compositing_in_software(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // A top-level window is unrealized only on its way to destruction, before its X window goes.
  g_signal_connect(window_, "unrealize", G_CALLBACK(on_unrealize), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  const std::string url = std::string("orvane://localhost") + config.start_path;
  webkit_web_view_load_uri(view_, url.c_str());
  // Realized but not mapped: the set-up step sizes and places the window before anyone sees it.
  gtk_widget_show_all(GTK_WIDGET(view_));
  gtk_widget_realize(GTK_WIDGET(window_));
}

void ShellWindow::map() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

ShellResult<void> ShellWindow::request(std::function<ShellResult<void>(ShellWindow&)> fn) {
  auto core = core_.lock();
  if (!core) return base::unexpected(gone());
  if (core->on_main_thread()) return fn(*this);
  // From another thread the request is queued in order; its outcome is the shell's business.
  return core->post_to_main_thread([self = shared_from_this(), fn = std::move(fn)] { (void)fn(*self); });
}

template <typename T>
ShellResult<T> ShellWindow::query(std::function<ShellResult<T>(ShellWindow&)> fn) {
  auto core = core_.lock();
  if (!core) return base::unexpected(gone());
  return call_on_main<T>(core->main(), [self = shared_from_this(), fn = std::move(fn)] { return fn(*self); });
}

#define WITH_WINDOW(body)                            \
  request([=](ShellWindow& w) -> ShellResult<void> { \
    if (!w.window_) return base::unexpected(gone()); \
    body;                                            \
    return done();                                   \
  })

ShellResult<void> ShellWindow::unminimize() {
  return WITH_WINDOW(gtk_window_deiconify(w.window_));
}
ShellResult<void> ShellWindow::show() {
  return WITH_WINDOW(gtk_widget_show(GTK_WIDGET(w.window_)));
}
ShellResult<void> ShellWindow::hide() {
  return WITH_WINDOW(gtk_widget_hide(GTK_WIDGET(w.window_)));
}
ShellResult<void> ShellWindow::set_title(const std::string& title) {
  return WITH_WINDOW(gtk_window_set_title(w.window_, title.c_str()));
}
ShellResult<void> ShellWindow::set_decorations(bool decorated) {
  return WITH_WINDOW(gtk_window_set_decorated(w.window_, decorated));
}
ShellResult<void> ShellWindow::set_fullscreen(bool fullscreen) {
  return WITH_WINDOW(fullscreen ? gtk_window_fullscreen(w.window_) : gtk_window_unfullscreen(w.window_));
}
ShellResult<void> ShellWindow::close() {
  return WITH_WINDOW(gtk_window_close(w.window_));
}
ShellResult<void> ShellWindow::destroy() {
  return WITH_WINDOW(gtk_widget_destroy(GTK_WIDGET(w.window_)));
}

ShellResult<void> ShellWindow::set_focus() {
  return WITH_WINDOW({
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    // Window managers honour a focus request only with a real timestamp.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(w.window_, time);
  });
}

#undef WITH_WINDOW

ShellResult<bool> ShellWindow::is_fullscreen() {
  return query<bool>([](ShellWindow& w) -> ShellResult<bool> {
    if (!w.window_) return base::unexpected(gone());
    return w.fullscreen_.load();
  });
}

ShellResult<WorkArea> ShellWindow::outer_rect() {
  return query<WorkArea>([](ShellWindow& w) -> ShellResult<WorkArea> {
    if (!w.window_) return base::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    if (!gdk) return base::unexpected(ShellError{"window is not realized"});
    // Before the map no frame exists yet; the window manager says which one it will add.
    if (!gtk_widget_get_mapped(GTK_WIDGET(w.window_))) await_frame_extents(gdk);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gdk_window_get_scale_factor(gdk);
    return WorkArea{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
  });
}

ShellResult<void> ShellWindow::set_outer_rect(const WorkArea& rect) {
  return request([rect](ShellWindow& w) -> ShellResult<void> {
    if (!w.window_) return base::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    const int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
    int decor_w = 0, decor_h = 0;
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      int width = 0, height = 0;
      gtk_window_get_size(w.window_, &width, &height);
      decor_w = std::max(0, frame.width - width);
      decor_h = std::max(0, frame.height - height);
    }
    gtk_window_move(w.window_, rect.x / scale, rect.y / scale);
    gtk_window_resize(w.window_, std::max(1, rect.width / scale - decor_w), std::max(1, rect.height / scale - decor_h));
    return done();
  });
}

ShellResult<WorkArea> ShellWindow::monitor_work_area() {
  return query<WorkArea>([](ShellWindow& w) -> ShellResult<WorkArea> {
    if (!w.window_) return base::unexpected(gone());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    GdkMonitor* monitor =
        gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return base::unexpected(ShellError{"no monitor"});
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  });
}

ShellResult<std::vector<MonitorMode>> ShellWindow::monitors() {
  return query<std::vector<MonitorMode>>([](ShellWindow& w) -> ShellResult<std::vector<MonitorMode>> {
    if (!w.window_) return base::unexpected(gone());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
    std::vector<MonitorMode> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      MonitorMode mode{geometry.width * scale, geometry.height * scale, std::nullopt};
      if (int millihertz = gdk_monitor_get_refresh_rate(monitor); millihertz > 0) mode.refresh_hz = millihertz / 1000.0;
      out.push_back(mode);
    }
    return out;
  });
}

ShellResult<Size> ShellWindow::inner_size() {
  return query<Size>([](ShellWindow& w) -> ShellResult<Size> {
    if (!w.window_) return base::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    if (!gdk) return base::unexpected(ShellError{"window is not realized"});
    int width = 0, height = 0;
    gtk_window_get_size(w.window_, &width, &height);
    const int scale = gdk_window_get_scale_factor(gdk);
    return Size{width * scale, height * scale};
  });
}

ShellResult<void> ShellWindow::set_inner_size(Size size) {
  return request([size](ShellWindow& w) -> ShellResult<void> {
    if (!w.window_) return base::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    const int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
    gtk_window_resize(w.window_, std::max(1, size.width / scale), std::max(1, size.height / scale));
    w.asked_inner_ = size;
    return done();
  });
}

// The window takes a new size only when the X server confirms it, so centring right after a resize
// uses the size asked for.
ShellResult<X11Window> ShellWindow::x11_window() {
  return query<X11Window>([](ShellWindow& w) -> ShellResult<X11Window> {
    if (!w.window_) return base::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    if (!gdk) return base::unexpected(ShellError{"window is not realized"});
    if (!GDK_IS_X11_WINDOW(gdk)) return base::unexpected(ShellError{"window is not on an X server"});
    return X11Window{gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk)), gdk_x11_window_get_xid(gdk)};
  });
}

ShellResult<void> ShellWindow::center() {
  return request([](ShellWindow& w) -> ShellResult<void> {
    if (!w.window_) return base::unexpected(gone());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window_));
    if (!gdk) return base::unexpected(ShellError{"window is not realized"});
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return base::unexpected(ShellError{"no monitor"});
    GdkRectangle area, frame;
    gdk_monitor_get_workarea(monitor, &area);
    gdk_window_get_frame_extents(gdk, &frame);
    // The frame is measured around the X window as it is now; the size asked for may differ
    // until the window is mapped or the X server confirms it.
    const int frame_w = std::max(0, frame.width - gdk_window_get_width(gdk));
    const int frame_h = std::max(0, frame.height - gdk_window_get_height(gdk));
    int width = 0, height = 0;
    gtk_window_get_size(w.window_, &width, &height);
    const int scale = gdk_window_get_scale_factor(gdk);
    if (w.asked_inner_) {
      width = w.asked_inner_->width / scale;
      height = w.asked_inner_->height / scale;
      w.asked_inner_.reset();
    }
    gtk_window_move(w.window_, area.x + (area.width - (width + frame_w)) / 2,
                    area.y + (area.height - (height + frame_h)) / 2);
    return done();
  });
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto core = self->core_.lock();
  // With a close handler on the page, the page decides: it keeps the window or destroys it.
  if (core && self->close_guard_ && core->emit("window:close-requested", nullptr).has_value()) return TRUE;
  return FALSE;
}

void ShellWindow::on_before_destroy(std::function<void()> hook) {
  before_destroy_.push_back(std::move(hook));
}

void ShellWindow::on_unrealize(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto hooks = std::move(self->before_destroy_);
  self->before_destroy_.clear();
  for (auto& hook : hooks) hook();
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto keep = self->shared_from_this();
  g_signal_handlers_disconnect_by_data(self->window_, self);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (auto core = self->core_.lock()) core->window_gone(self->label_);
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (auto core = self->core_.lock()) {
    // Focus events are best effort: a page that is gone has no one to tell.
    (void)core->emit("window:focus-changed", true);
    core->window_focused(self->shared_from_this());
  }
  return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (auto core = self->core_.lock()) (void)core->emit("window:focus-changed", false);
  return FALSE;
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// A navigation decision does not tell the top-level document from a frame inside the page, and frames
// follow the page's content-security policy, not the hook: the checkout's own-origin frame, say, is the
// policy's to admit. So a navigation is judged when its answer arrives for the top-level document, or
// when the top-level load fails before any answer (an unreachable host, a scheme nothing serves). A
// request for a new window always comes from this view's page and is judged at once.
gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto core = self->core_.lock();
  if (!core || type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* address = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (core->navigation_allowed(self->label_, address ? address : "")) return FALSE;
    self->refused_address_ = address ? address : "";
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (core->navigation_allowed(self->label_, address ? address : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Only top-level loads report here. A refused one keeps the page as it was (no error page).
gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto core = self->core_.lock();
  if (!core || address == nullptr) return FALSE;
  if (self->refused_address_ == address) {
    self->refused_address_.clear();
    return TRUE;
  }
  return core->navigation_allowed(self->label_, address) ? FALSE : TRUE;
}

}  // namespace orvane::shell::gtk
