// The floor of the start-up benchmark: one GTK window of the program's size with one WebKit view that
// loads the page from the program's embedded files on the same secure scheme, and nothing else.
// With --no-compositing the view's accelerated compositing is off, as the program turns it off where
// GL is drawn in software.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/page_assets/embedded_assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto& assets = orvane::page::embedded_assets();
  const auto key = orvane::page::resolve_request_path(assets, webkit_uri_scheme_request_get_path(request));
  const orvane::page::EmbeddedFile* file = key ? orvane::page::find_file(assets, *key) : nullptr;
  if (file == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(orvane::page::unpack(*file).bytes);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "bytes", bytes,
                         [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  const std::string type(file->content_type);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), type.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvane", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "orvane");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1154, 900);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (argc > 1 && std::string(argv[1]) == "--no-compositing")
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvane://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
