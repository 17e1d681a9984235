/*
 * Puts an icon with a menu into the desktop's notification area over D-Bus, by exporting a
 * StatusNotifierItem object and a dbusmenu object on a private connection. The factory builds an
 * icon and hands it out only after its start has registered it with the notification area's
 * watcher. From then on the panel pulls what it needs: a change of menu or tooltip is stored first
 * and then announced by a signal, and the panel's calls read the stored state or run the click
 * handlers. Later changes of the watcher's owner arrive through the main loop and lead to a new,
 * asynchronous registration.
 */
#include "tray/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "logging/log.h"

namespace orvane::tray {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Serves twice in a registration: as the bus name asked at start, and as the interface of the
// call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Bounds each call to the bus or the watcher. Two of them in start() are synchronous, so a silent
// watcher can hold the calling thread this long.
constexpr int kBusCallTimeoutMs = 2000;
constexpr guint32 kMenuVersion = 3;
constexpr gint32 kRootId = 0;

// GDBus checks incoming calls against this description before they reach method(), so the
// g_variant_get formats there rely on the argument types declared here. A changed signature has to
// be changed in both places, and in the reply that method() builds.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// The session bus of the desktop: the announced address, or the user's bus socket. Never a bus
// started for us (D-Bus autolaunch), which no notification area would be listening on.
std::optional<std::string> session_bus_address() {
  // An empty variable counts as unset and falls through to the socket of the runtime directory.
  const char* announced = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (announced != nullptr && *announced != '\0') return std::string(announced);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is used. With /run/user/1000 the result is unix:path=/run/user/1000/bus,
  // provided that socket file exists.
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  return "unix:path=" + socket;
}

constexpr std::string_view kTrayTarget = "orvane_desktop_lib::tray";

// A single underscore marks the entry's access key in the menu protocol: the page's texts are shown
// as they are, so each of their underscores is doubled.
std::string menu_label(const std::string& text) {
  // For example "my_pc" becomes "my__pc", which the panel draws as "my_pc". The reserve covers the
  // text without its doubled underscores; the string grows when there are some.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Consumes the error: it is freed here and must not be used by the caller afterwards. A null error
// gives the generic text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "bilinmeyen hata";
  if (error != nullptr) g_error_free(error);
  return text;
}

// ARGB32 in network byte order, as the pixmap property carries it.
GVariant* pixmaps(const std::optional<IconImage>& image) {
  // The property's type is a list of pictures, so a missing image, or one whose byte count does
  // not fit its size, yields an empty but still valid list. A 2 by 2 image must have exactly 16
  // bytes.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (image && image->width > 0 && image->height > 0 &&
      image->rgba.size() == static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4) {
    std::vector<guint8> argb(image->rgba.size());
    // Moves alpha from the end of each pixel to its front: the RGBA bytes 10, 20, 30, 255 become
    // 255, 10, 20, 30. Working byte by byte gives network order on any processor.
    for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
      argb[i] = image->rgba[i + 3];
      argb[i + 1] = image->rgba[i];
      argb[i + 2] = image->rgba[i + 1];
      argb[i + 3] = image->rgba[i + 2];
    }
    // GLib copies the bytes, so the vector may end with this block. The new variant is floating,
    // and the builder takes it over through the "@ay" in the format.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image->width, image->height, bytes);
  }
  return g_variant_builder_end(&list);
}

// One icon on its own connection. start() must succeed before the menu or tooltip is set, since
// both emit on connection_. GDBus calls back on the main context that was the thread's default
// when start() ran, and only shown_ is atomic; the setters and the destructor therefore belong on
// that context's thread.
class StatusNotifierIcon final : public TrayIcon {
 public:
  StatusNotifierIcon(StatusNotifierSettings settings, std::vector<MenuEntry> menu, IconHandlers handlers)
      : settings_(std::move(settings)), menu_(std::move(menu)), handlers_(std::move(handlers)) {}

  // Also cleans up after a start() that stopped halfway: a zero id or a null pointer means that
  // step was not reached. The objects were registered with a bare pointer to this icon, so they
  // are unregistered before it goes.
  ~StatusNotifierIcon() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    // A registration still under way ends with a cancelled error, and on_registered then leaves
    // the icon alone. The operation keeps its own reference to the cancellable, so ours can be
    // dropped at once.
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
    if (connection_ != nullptr) {
      if (item_id_ != 0) g_dbus_connection_unregister_object(connection_, item_id_);
      if (menu_id_ != 0) g_dbus_connection_unregister_object(connection_, menu_id_);
      g_object_unref(connection_);
    }
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
  }

  base::Expected<void, IconFailure> start() {
    // The flag in IconFailure is false for faults made here. It is true only when there is no
    // session bus, or when nobody owns the watcher's name, which tells a desktop without a
    // notification area from a real error.
    auto fault = [](std::string text) { return base::unexpected(IconFailure{false, std::move(text)}); };
    GError* error = nullptr;
    auto found = session_bus_address();
    if (!found) return base::unexpected(IconFailure{true, "oturum veri yolu yok"});
    // The message bus flag below makes GDBus greet the bus and receive a unique name, without
    // which the bus would not take the calls that follow.
    gchar* address = g_strdup(found->c_str());
    // A connection of our own: the tray's registrations live and end with it.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) return fault("oturum veri yoluna bağlanılamadı: " + take_error(error));
    // With exit-on-close set, GDBus would end the whole process when the bus goes away; losing the
    // tray must not do that.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);

    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (info_ == nullptr) return fault(take_error(error));
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierIcon::on_method, &StatusNotifierIcon::on_property, nullptr, {}};
    // Both objects are exported before the watcher hears of the icon, because a panel may read the
    // properties and the menu as soon as it is told.
    item_id_ = g_dbus_connection_register_object(connection_, kItemPath,
                                                 g_dbus_node_info_lookup_interface(info_, kItemInterface), &vtable,
                                                 this, nullptr, &error);
    if (item_id_ == 0) return fault(take_error(error));
    menu_id_ = g_dbus_connection_register_object(connection_, kMenuPath,
                                                 g_dbus_node_info_lookup_interface(info_, kMenuInterface), &vtable,
                                                 this, nullptr, &error);
    if (menu_id_ == 0) return fault(take_error(error));

    static std::atomic<int> instance{0};
    // The process id keeps names apart between programs and the counter between icons of this one:
    // the first icon of process 4321 is org.kde.StatusNotifierItem-4321-1, the next ends in -2.
    // The counter is static, so an icon created after another has gone also gets a fresh name.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kBusCallTimeoutMs, nullptr, &error);
    if (owned == nullptr) return fault("veri yolu adı alınamadı: " + take_error(error));
    g_variant_unref(owned);

    // The icon counts as shown only when the watcher of the notification area took it.
    auto held_by = register_with(kWatcherName);
    if (!held_by) {
      GError* failure = held_by.error();
      // These two errors say that the watcher's name has no owner. Any other failure, a timeout
      // included, is reported with the flag false. The flag is computed before take_error, which
      // frees the error.
      const bool no_watcher = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      return base::unexpected(IconFailure{no_watcher, "bildirim alanı simgeyi almadı: " + take_error(failure)});
    }
    // Has to be set before the watch below starts. The watch first reports the present owner, and
    // watcher_appeared compares it with this name to avoid registering a second time.
    held_by_ = *held_by;
    shown_.store(true, std::memory_order_release);
    // A panel that restarts ends its watcher and starts a new one, which knows no items: each new
    // owner of the name is asked to take the icon again.
    watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierIcon::on_watcher_appeared,
                                               &StatusNotifierIcon::on_watcher_vanished, this, nullptr);
    return {};
  }

  bool shown() const override { return shown_.load(std::memory_order_acquire); }

  base::Expected<void, std::string> set_menu(std::vector<MenuEntry> menu) override {
    // The new entries and revision are in place before the signal goes out, as the panel answers
    // it with GetLayout. The first call sends revision 2, and the root as parent means that the
    // whole menu is to be read again. If the signal fails, the new menu stays stored all the same.
    menu_ = std::move(menu);
    ++revision_;
    return emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, kRootId));
  }

  base::Expected<void, std::string> set_tooltip(const std::string& text) override {
    // The signal carries no text; the panel reads the ToolTip property again and finds the stored
    // one.
    tooltip_ = text;
    return emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
  }

 private:
  base::Expected<void, std::string> emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    GError* error = nullptr;
    // A null destination broadcasts the signal. The call takes over floating arguments, and null
    // stands for a signal without any.
    if (!g_dbus_connection_emit_signal(connection_, nullptr, path, interface, signal, args, &error)) {
      return base::unexpected(take_error(error));
    }
    return {};
  }

  // The destination is the well-known name at start and the owner's unique name later, so that a
  // repeated registration reaches exactly the watcher that appeared. The caller owns the message
  // and unreferences it after sending.
  GDBusMessage* register_message(const char* destination) const {
    GDBusMessage* message =
        g_dbus_message_new_method_call(destination, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem");
    g_dbus_message_set_body(message, g_variant_new("(s)", bus_name_.c_str()));
    // Keeps the bus from launching a watcher for this call; without a running one the call fails
    // instead, and start() can report that.
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    return message;
  }

  // The unique name of the watcher that took the icon (the reply's sender), or the error.
  base::Expected<std::string, GError*> register_with(const char* destination) {
    // Blocks until the reply or the timeout. On failure the caller receives the GError itself and
    // has to free it, which take_error does.
    GError* error = nullptr;
    GDBusMessage* message = register_message(destination);
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr, &error);
    g_object_unref(message);
    return took_icon(reply, error);
  }

  static base::Expected<std::string, GError*> took_icon(GDBusMessage* reply, GError* error) {
    // A reply can arrive and still be an error message. It is turned into a GError here, so a
    // refusal by the watcher and a failed sending take the same path. Both the reply and the error
    // are taken over from the caller.
    if (reply != nullptr && g_dbus_message_to_gerror(reply, &error)) {
      g_object_unref(reply);
      reply = nullptr;
    }
    if (reply == nullptr) return base::unexpected(error);
    // The sender is copied before the reply that holds it is released.
    std::string sender = g_dbus_message_get_sender(reply) != nullptr ? g_dbus_message_get_sender(reply) : "";
    g_object_unref(reply);
    return sender;
  }

  void watcher_appeared(const gchar* owner) {
    // Both conditions are needed: after the watcher vanished, shown() is false and the icon has to
    // be registered again.
    if (shown() && held_by_ == owner) return;  // the watcher that took the icon at start
    shown_.store(false, std::memory_order_release);
    held_by_.clear();
    // Numbers the question, so that on_registered can tell whether its answer is still current.
    // The call is asynchronous because this runs in the main loop, which must not wait for the
    // panel.
    const guint asked = ++watcher_generation_;
    GDBusMessage* message = register_message(owner);
    auto* request = new Request{this, asked};
    g_dbus_connection_send_message_with_reply(connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kBusCallTimeoutMs,
                                              nullptr, pending_, &StatusNotifierIcon::on_registered, request);
    g_object_unref(message);
  }

  void watcher_vanished() {
    // Makes answers still under way outdated: a question asked as number 3 finds the counter at 4
    // and is dropped, so it cannot mark the icon as shown with a watcher that is gone.
    ++watcher_generation_;
    shown_.store(false, std::memory_order_release);
    held_by_.clear();
  }

  // Travels with an asynchronous registration and is freed by on_registered. Its icon pointer does
  // not keep the icon alive; the cancellable covers that case.
  struct Request {
    StatusNotifierIcon* icon;
    guint generation;
  };

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes the request back into ownership, so each return below frees it.
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    // This test has to come before the request's icon is used: the destructor cancels the call,
    // but the callback runs later, when that pointer is already dangling.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the icon is gone
      g_error_free(error);
      return;
    }
    auto held_by = took_icon(reply, error);
    StatusNotifierIcon* self = request->icon;
    // A watcher that has gone or been replaced since the question no longer counts.
    if (request->generation != self->watcher_generation_) {
      if (!held_by) g_error_free(held_by.error());
      return;
    }
    // After a refusal shown_ stays false, and the next owner of the watcher's name is asked anew.
    if (!held_by) {
      logging::warn(kTrayTarget, "bildirim alanı simgeyi almadı", {{"error", take_error(held_by.error())}});
      return;
    }
    self->held_by_ = *held_by;
    self->shown_.store(true, std::memory_order_release);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    static_cast<StatusNotifierIcon*>(self)->watcher_appeared(owner);
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<StatusNotifierIcon*>(self)->watcher_vanished();
  }

  // The index must be below the menu's size; callers check the id first. Properties at their
  // protocol defaults are left out: an entry without "enabled" is enabled, and one without "type"
  // is a standard entry.
  GVariant* entry_properties(size_t index) const {
    const MenuEntry& e = menu_[index];
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (e.separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(e.text).c_str()));
      if (!e.enabled) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
    }
    return g_variant_builder_end(&props);
  }

  // Entry n of the menu has the dbusmenu id n + 1; the root is 0.
  GVariant* layout(gint32 parent) const {
    // Answers for the root with all entries, for an entry's id with that entry alone, and for an
    // unknown id with a node that has neither properties nor children. With three entries the
    // root's children have the ids 1 to 3, and id 4 gets the bare node.
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (parent == kRootId) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      for (size_t i = 0; i < menu_.size(); ++i) {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
        GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<gint32>(i + 1), entry_properties(i),
                                        g_variant_builder_end(&none));
        g_variant_builder_add(&children, "v", child);
      }
      return g_variant_new("(i@a{sv}@av)", parent, g_variant_builder_end(&props), g_variant_builder_end(&children));
    }
    if (parent > 0 && static_cast<size_t>(parent) <= menu_.size()) {
      // This branch takes its properties from entry_properties, so the builder started above is
      // released here instead of being ended.
      g_variant_builder_clear(&props);
      return g_variant_new("(i@a{sv}@av)", parent, entry_properties(static_cast<size_t>(parent - 1)),
                           g_variant_builder_end(&children));
    }
    return g_variant_new("(i@a{sv}@av)", parent, g_variant_builder_end(&props), g_variant_builder_end(&children));
  }

  void clicked(gint32 id) {
    // The id comes from the panel and may belong to an earlier, longer menu. With five entries 1
    // to 5 pass, while 0, the root, and 6 are ignored.
    if (id <= 0 || static_cast<size_t>(id) > menu_.size()) return;
    const MenuEntry& e = menu_[static_cast<size_t>(id - 1)];
    if (e.separator || !e.enabled) return;
    const std::string entry_id = e.id;  // the handler may replace the menu
    if (handlers_.menu_clicked) handlers_.menu_clicked(entry_id);
  }

  void method(const gchar* interface, const gchar* name, GVariant* params, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(interface, kItemInterface) == 0) {
      // The reply goes out before the handler runs, so the panel does not wait for whatever the
      // handler does. A reply uses up the invocation, hence exactly one is sent on each path. The
      // null value is the empty reply of the item's methods.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Activate is the primary (left) click; the context menu, middle click and wheel bring nothing.
      if (g_strcmp0(name, "Activate") == 0 && handlers_.activated) handlers_.activated();
      return;
    }
    if (g_strcmp0(name, "GetLayout") == 0) {
      gint32 parent = 0, depth = 0;
      // The recursion depth and the list of wanted properties have no effect on the answer: the
      // menu has a single level and its entries few properties, so the layout is sent whole.
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent)));
    } else if (g_strcmp0(name, "GetGroupProperties") == 0) {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(aias)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids, and the root's 0, are left out of the answer rather than failing the whole
        // request.
        if (id > 0 && static_cast<size_t>(id) <= menu_.size()) {
          g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(static_cast<size_t>(id - 1)));
        }
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (g_strcmp0(name, "GetProperty") == 0) {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(params, "(i&s)", &id, &property);
      GVariant* value = nullptr;
      if (id > 0 && static_cast<size_t>(id) <= menu_.size()) {
        const MenuEntry& e = menu_[static_cast<size_t>(id - 1)];
        if (g_strcmp0(property, "label") == 0 && !e.separator) {
          value = g_variant_new_string(menu_label(e.text).c_str());
        }
        if (g_strcmp0(property, "enabled") == 0) value = g_variant_new_boolean(e.enabled);
        if (g_strcmp0(property, "type") == 0) value = g_variant_new_string(e.separator ? "separator" : "standard");
      }
      // Covers an unknown id, an unknown property and the label of a separator, which has none.
      // Unlike entry_properties, this method answers with default values too, such as "standard"
      // for the type.
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.UnknownProperty", property);
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      }
    } else if (g_strcmp0(name, "Event") == 0) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      const bool is_click = g_strcmp0(event, "clicked") == 0;
      // The event name points into the parameters, which the invocation holds, so it is compared
      // before the reply gives the invocation away.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (is_click) clicked(id);
    } else if (g_strcmp0(name, "EventGroup") == 0) {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      // The clicks are collected first and handled after the reply, for the same two reasons as in
      // Event: the panel need not wait, and the parameters are no longer needed by then.
      std::vector<gint32> clicks;
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 stamp = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &stamp)) {
        if (g_strcmp0(event, "clicked") == 0) clicks.push_back(id);
        // The iterator hands out a new reference to the data in each round, while the event name
        // is only borrowed.
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (gint32 click : clicks) clicked(click);
    } else if (g_strcmp0(name, "AboutToShow") == 0) {
      // No update is needed before showing, because set_menu announces a new layout as soon as
      // there is one.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(name, "AboutToShowGroup") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", name);
    }
  }

  GVariant* property(const gchar* interface, const gchar* name) const {
    // The interface is told apart first because both have a "Status" property, with different
    // values: "normal" for the menu and "Active" for the item.
    if (g_strcmp0(interface, kMenuInterface) == 0) {
      if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(kMenuVersion);
      if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
      if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
      if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(name, "Id") == 0) return g_variant_new_string(settings_.id.c_str());
    if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(settings_.title.c_str());
    if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
    if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string(settings_.icon_name.c_str());
    if (g_strcmp0(name, "IconPixmap") == 0) return pixmaps(settings_.image);
    if (g_strcmp0(name, "ToolTip") == 0) {
      // The text stands in the tooltip's title field; icon name, pictures and the longer
      // description stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), tooltip_.c_str(), "");
    }
    // Tells the panel that the item does more than open a menu, so a primary click arrives as
    // Activate.
    if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<StatusNotifierIcon*>(self)->method(interface, name, params, invocation);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                               GError** error, gpointer self) {
    GVariant* value = static_cast<StatusNotifierIcon*>(self)->property(interface, name);
    // GDBus requires an error to be set whenever a property getter returns null.
    if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", name);
    return value;
  }

  StatusNotifierSettings settings_;
  std::vector<MenuEntry> menu_;
  IconHandlers handlers_;
  std::string tooltip_;
  // Sent with both GetLayout and LayoutUpdated, so the panel can match a layout to the
  // announcement of it.
  guint32 revision_ = 1;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint item_id_ = 0;
  guint menu_id_ = 0;
  std::string bus_name_;
  guint watch_id_ = 0;
  GCancellable* pending_ = g_cancellable_new();  // the registrations under way, cancelled with the icon
  guint watcher_generation_ = 0;                 // moves with each change of the watcher's owner
  std::string held_by_;                          // the unique name of the watcher that holds the icon
  // Written in start() and in the main loop's callbacks; atomic so that shown() can be asked from
  // another thread.
  std::atomic<bool> shown_{false};
};

}  // namespace

// The returned factory keeps its own settings and copies them into each icon, so it can be called
// again, for instance after a failed attempt.
IconFactory status_notifier_factory(StatusNotifierSettings settings) {
  return [settings = std::move(settings)](
             std::vector<MenuEntry> menu,
             IconHandlers handlers) -> base::Expected<std::unique_ptr<TrayIcon>, IconFailure> {
    auto icon = std::make_unique<StatusNotifierIcon>(settings, std::move(menu), std::move(handlers));
    // On failure the half-started icon is destroyed on return, and its destructor undoes the steps
    // that were reached.
    if (auto started = icon->start(); !started) return base::unexpected(started.error());
    return std::unique_ptr<TrayIcon>(std::move(icon));
  };
}

}  // namespace orvane::tray
