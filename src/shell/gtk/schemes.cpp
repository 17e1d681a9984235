/*
 * Connects the three URI schemes to their serve functions. Each registration owns a weak pointer
 * to the core, which on_request locks for one request, so the web context never keeps the core
 * alive.
 */
#include "shell/gtk/schemes.h"

#include "shell/gtk/shell_core.h"

namespace orvane::shell::gtk {

void serve_page_request(WebKitURISchemeRequest* request, ShellCore& core);
void serve_ipc_request(WebKitURISchemeRequest* request, ShellCore& core);
void serve_checkout_request(WebKitURISchemeRequest* request, ShellCore& core);

namespace {

using Weak = std::weak_ptr<ShellCore>;

// The callback's one data pointer already carries the weak pointer, so the serve function is
// chosen by template argument instead.
template <void (*Serve)(WebKitURISchemeRequest*, ShellCore&)>
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  // The locked pointer keeps the core alive until Serve returns.
  auto core = static_cast<Weak*>(data)->lock();
  if (!core) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "shell is gone");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Serve(request, *core);
}

void drop_weak(gpointer data) {
  delete static_cast<Weak*>(data);
}

}  // namespace

void register_schemes(WebKitWebContext* context, const std::weak_ptr<ShellCore>& core) {
  // One Weak per registration: drop_weak deletes its own, and a shared one would be deleted three
  // times.
  webkit_web_context_register_uri_scheme(context, "orvane", on_request<serve_page_request>, new Weak(core), drop_weak);
  webkit_web_context_register_uri_scheme(context, "ipc", on_request<serve_ipc_request>, new Weak(core), drop_weak);
  webkit_web_context_register_uri_scheme(context, "orvane-checkout", on_request<serve_checkout_request>, new Weak(core),
                                         drop_weak);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The checkout scheme is marked secure but, unlike the two below, not CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvane-checkout");
  for (const char* scheme : {"orvane", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace orvane::shell::gtk
