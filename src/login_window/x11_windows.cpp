/*
 * Lists the top-level windows of an X11 display and asks one of them to close, over a connection
 * opened in the constructor and held until destruction. When the connection or the screen lookup
 * fails, connection_ stays null, and the listing then returns nothing while closing does nothing.
 * Window lists, titles and protocol lists are read through property(), and windows_of() turns its
 * raw bytes into 32-bit ids. Replies from xcb are malloc'ed, so each one is freed here once its
 * values have been copied out.
 */
#include "login_window/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvane::login_window {

struct X11Windows::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t client_list = 0, net_wm_name = 0, utf8_string = 0, wm_protocols = 0, wm_delete_window = 0;
};

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create the atom if no client has interned the name yet, so
  // XCB_ATOM_NONE comes back only when the request itself fails.
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t value = reply->atom;
  std::free(reply);
  return value;
}

// The property's bytes (format 8) or 32-bit items (format 32); none when absent or the window is gone.
struct Property {
  std::uint8_t format = 0;
  std::string bytes;
};
Property property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  // The length limit counts 32-bit units, so at most 65536 * 4 = 262144 bytes are read. If the
  // property has another type than the one asked for, the server sends no value and bytes stays
  // empty.
  auto cookie = xcb_get_property(c, 0, window, name, type, 0, 1 << 16);
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
  std::free(error);
  Property out;
  if (!reply) return out;
  out.format = reply->format;
  const int length = xcb_get_property_value_length(reply);
  if (length > 0) out.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)), std::size_t(length));
  std::free(reply);
  return out;
}

// Also serves for atom lists, since atoms and windows are both 32-bit ids. A trailing piece
// shorter than four bytes is dropped: 10 bytes give two ids.
std::vector<xcb_window_t> windows_of(const Property& p) {
  std::vector<xcb_window_t> out;
  if (p.format != 32) return out;
  for (std::size_t at = 0; at + sizeof(xcb_window_t) <= p.bytes.size(); at += sizeof(xcb_window_t)) {
    xcb_window_t w = 0;
    // Copied rather than cast, because the string's buffer carries no promise of alignment for a
    // 32-bit read.
    std::memcpy(&w, p.bytes.data() + at, sizeof w);
    out.push_back(w);
  }
  return out;
}

}  // namespace

X11Windows::X11Windows() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Screens can only be reached by stepping the iterator. If the display names a screen past the
  // last one, rem falls to 0 and the connection is given up below.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  connection_ = std::make_unique<Connection>();
  connection_->xcb = c;
  connection_->root = it.data->root;
  connection_->client_list = atom(c, "_NET_CLIENT_LIST");
  connection_->net_wm_name = atom(c, "_NET_WM_NAME");
  connection_->utf8_string = atom(c, "UTF8_STRING");
  connection_->wm_protocols = atom(c, "WM_PROTOCOLS");
  connection_->wm_delete_window = atom(c, "WM_DELETE_WINDOW");
}

X11Windows::~X11Windows() {
  // The struct holds a bare pointer and has no destructor of its own, so the disconnect has to
  // happen here, before connection_ is released.
  if (connection_) xcb_disconnect(connection_->xcb);
}

bool X11Windows::connected() const {
  return connection_ != nullptr;
}

std::vector<TopLevelWindows::Entry> X11Windows::list() {
  std::vector<Entry> out;
  if (!connection_) return out;
  xcb_connection_t* c = connection_->xcb;
  // Under a window manager the clients sit inside its frames, so its list names them; without one
  // they are the root's children.
  std::vector<xcb_window_t> windows =
      windows_of(property(c, connection_->root, connection_->client_list, XCB_ATOM_WINDOW));
  // Also taken when the client list exists but names no windows.
  if (windows.empty()) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root), nullptr);
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      // The children array lies inside the reply, so it is copied before the reply is freed.
      windows.assign(children, children + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
  }
  for (xcb_window_t w : windows) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), &error);
    std::free(error);
    if (!attributes) continue;  // gone meanwhile
    // Viewable means that the window and all its ancestors are mapped; a mapped window inside an
    // unmapped frame counts as not visible.
    const bool visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    Property title = property(c, w, connection_->net_wm_name, connection_->utf8_string);
    // Older clients set only WM_NAME, whose type varies, hence any type is accepted.
    if (title.bytes.empty()) title = property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    out.push_back(Entry{w, title.bytes, visible});
  }
  return out;
}

void X11Windows::close(std::uint64_t id) {
  if (!connection_) return;
  xcb_connection_t* c = connection_->xcb;
  const auto window = static_cast<xcb_window_t>(id);
  // Read afresh on each call; a window that has gone yields an empty list, so nothing is sent.
  const auto protocols = windows_of(property(c, window, connection_->wm_protocols, XCB_ATOM_ATOM));
  bool takes_delete = false;
  for (auto p : protocols) takes_delete |= p == connection_->wm_delete_window;
  if (!takes_delete) return;  // closing it otherwise would mean killing its client
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = connection_->wm_protocols;
  message.data.data32[0] = connection_->wm_delete_window;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  // xcb buffers requests, and nothing here waits for a reply, so without the flush the message
  // could stay unsent.
  xcb_flush(c);
}

}  // namespace orvane::login_window
