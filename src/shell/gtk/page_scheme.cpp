/*
 * Serves the page's built-in files: the request path is resolved to a key, the key to a file, and
 * the file is unpacked and sent. A foreign host, a missing asset set and an unknown path all give
 * the same 404, while a file that fails to unpack gives 500 with its error text.
 */
#include <string>

#include "shell/gtk/schemes.h"
#include "shell/gtk/scheme_reply.h"
#include "shell/gtk/shell_core.h"
#include "shell/page_assets/page_policy.h"

namespace orvane::shell::gtk {

void serve_page_request(WebKitURISchemeRequest* request, ShellCore& core) {
  const auto* assets = core.assets();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  // Port -1 means that the address names no port.
  const bool local = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 && g_uri_get_port(parsed) == -1;
  const std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  std::optional<std::string_view> key;
  if (local && assets) key = page::resolve_request_path(*assets, path);
  const page::EmbeddedFile* file = key ? page::find_file(*assets, *key) : nullptr;
  if (!file) {
    finish_text(request, 404, "bulunamadı", {});
    return;
  }
  auto unpacked = page::unpack(*file);
  if (!unpacked.ok()) {
    finish_text(request, 500, unpacked.error, {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  // Compared by prefix, so a charset after the type does not matter. Only HTML carries the policy,
  // extended with the script hashes recorded for that file's key.
  if (file->content_type.starts_with("text/html")) {
    auto hashes = page::hashes_for_page(*assets, file->key);
    headers.emplace_back("Content-Security-Policy", page::with_script_hashes(page::served_policy(), hashes));
  }
  finish_bytes(request, 200, std::string(file->content_type), std::move(unpacked.bytes), headers);
}

}  // namespace orvane::shell::gtk
