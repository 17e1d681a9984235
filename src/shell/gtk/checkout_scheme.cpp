/*
 * Answers the checkout frame's requests with one of two built-in files, chosen by the exact path,
 * and with 404 for any other path or host. The shell core is not used.
 */
#include <string>

#include "shell/gtk/checkout_frame.h"
#include "shell/gtk/schemes.h"
#include "shell/gtk/scheme_reply.h"
#include "shell/gtk/shell_core.h"
#include "shell/page_assets/page_policy.h"

namespace orvane::shell::gtk {

void serve_checkout_request(WebKitURISchemeRequest* request, ShellCore&) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  // GUri gives port -1 when the address names none, so localhost with an explicit port is refused
  // too.
  const bool local = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 && g_uri_get_port(parsed) == -1;
  // The path is copied because the parsed URI that owns it is freed on the next line.
  const std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  HeaderList headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
  std::span<const uint8_t> body;
  std::string type;
  if (local && path == "/frame.html") {
    body = checkout_frame_html();
    type = "text/html; charset=utf-8";
    // The policy goes only with the HTML, the document whose loads it governs.
    headers.emplace_back("Content-Security-Policy", std::string(page::checkout_policy()));
  } else if (local && path == "/frame.js") {
    body = checkout_frame_js();
    type = "text/javascript; charset=utf-8";
  } else {
    finish_text(request, 404, "bulunamadı", {});
    return;
  }
  finish_bytes(request, 200, type, std::vector<std::uint8_t>(body.begin(), body.end()), headers);
}

}  // namespace orvane::shell::gtk
