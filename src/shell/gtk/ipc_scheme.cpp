/*
 * Turns a request from the page into a command for the shell core and its reply into an HTTP
 * response. The order is caller, origin and token, then method, address and body, so a refused
 * call costs no body read. A body is either raw bytes with their "x-" headers or JSON arguments.
 * The reply may come later and from another thread, so the request is kept alive until then and
 * answered on the main thread.
 */
#include <openssl/crypto.h>

#include <libsoup/soup.h>

#include "shell/argument_text.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/scheme_reply.h"
#include "shell/gtk/schemes.h"
#include "shell/gtk/shell_core.h"

namespace orvane::shell::gtk {

namespace {

// The largest body a command can carry: an 8192 x 8192 RGBA overlay.
constexpr std::size_t kMaxBody = std::size_t{8192} * 8192 * 4;

const HeaderList& cors_headers() {
  static const HeaderList headers = {{"Access-Control-Allow-Origin", kPageOrigin}, {"Cache-Control", "no-store"}};
  return headers;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so a refusal does not show how much
// of the token matched. It reads the same number of bytes from both sides, hence the length check
// first.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

enum class BodyStatus { Ok, TooLarge, Failed };

// A request without a body stream counts as an empty body, not as a failure.
BodyStatus read_body(WebKitURISchemeRequest* request, std::vector<std::uint8_t>& out) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return BodyStatus::Ok;
  BodyStatus status = BodyStatus::Ok;
  std::uint8_t chunk[65536];
  for (;;) {
    gsize got = 0;
    GError* error = nullptr;
    if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &got, nullptr, &error)) {
      g_clear_error(&error);
      status = BodyStatus::Failed;
      break;
    }
    // The size is checked before the chunk is added, so the buffer never grows past kMaxBody,
    // 268435456 bytes. A body of exactly that size still passes.
    if (out.size() + got > kMaxBody) {
      status = BodyStatus::TooLarge;
      break;
    }
    out.insert(out.end(), chunk, chunk + got);
    // The read fills the chunk unless the stream ends, so a short chunk is the last. A body of
    // exactly 65536 bytes takes a second read that gets 0.
    if (got < sizeof chunk) break;
  }
  g_object_unref(stream);
  return status;
}

void answer(WebKitURISchemeRequest* request, const CommandReply& reply) {
  if (reply.ok) {
    // Invalid UTF-8 in a reply is replaced; with the default handler, dump would throw.
    auto text = reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    finish_bytes(request, 200, "application/json", std::vector<std::uint8_t>(text.begin(), text.end()), cors_headers());
  } else {
    finish_text(request, 400, reply.error, cors_headers());
  }
}

}  // namespace

void serve_ipc_request(WebKitURISchemeRequest* request, ShellCore& core) {
  // Every check here comes before any work: a call that fails one never reaches a command.
  auto caller = core.window_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!caller || header(headers, "Origin") != kPageOrigin ||
      !same_secret(header(headers, kTokenHeader.data()), core.token())) {
    finish_text(request, 403, "çağrı reddedildi", cors_headers());
    return;
  }
  if (g_strcmp0(method, "POST") != 0) {
    finish_text(request, 405, "yalnız POST kabul edilir", cors_headers());
    return;
  }

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  std::string name;
  bool local = false;
  if (parsed) {
    local = g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 && g_uri_get_port(parsed) == -1 &&
            g_uri_get_query(parsed) == nullptr;
    const char* path = g_uri_get_path(parsed);
    if (path && path[0] == '/') {
      // The name is decoded after the leading slash, so "plugin%3Awindow%7Chide" becomes
      // "plugin:window|hide". A malformed escape gives null, which leaves the name empty and ends
      // in the 400 below.
      if (char* decoded = g_uri_unescape_string(path + 1, nullptr)) {
        name = decoded;
        g_free(decoded);
      }
    }
    g_uri_unref(parsed);
  }
  if (!local || name.empty()) {
    finish_text(request, 400, "komut adı okunamadı", cors_headers());
    return;
  }

  std::vector<std::uint8_t> body;
  switch (read_body(request, body)) {
    case BodyStatus::Ok: break;
    case BodyStatus::TooLarge: finish_text(request, 413, "gövde çok büyük", cors_headers()); return;
    case BodyStatus::Failed: finish_text(request, 400, "gövde okunamadı", cors_headers()); return;
  }

  Command command;
  command.name = std::move(name);
  const std::string type = header(headers, "Content-Type");
  if (type.starts_with("application/octet-stream")) {
    CommandRaw raw;
    soup_message_headers_foreach(
        headers,
        [](const char* key, const char* value, gpointer data) {
          std::string lower = key;
          for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
          // Names are compared and stored in lower case, and the token is left out, so the command
          // does not receive it.
          if (lower.starts_with("x-") && lower != kTokenHeader) {
            static_cast<CommandRaw*>(data)->headers[lower] = value;
          }
        },
        &raw);
    raw.bytes = std::move(body);
    command.raw = std::move(raw);
  } else if (!body.empty()) {
    // An empty body never gets here and JSON null sets nothing, so both leave the command's
    // arguments at their default.
    auto args = parse_arguments(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (args.is_discarded() || !(args.is_object() || args.is_null())) {
      finish_text(request, 400, "argümanlar bir JSON nesnesi değil", cors_headers());
      return;
    }
    if (args.is_object()) command.args = std::move(args);
  }

  // This reference keeps the request alive for a reply that comes after this function has
  // returned; finish releases it after answering.
  g_object_ref(request);
  // Only the first reply counts. A second would answer the request again and release a reference
  // it does not hold.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto weak = core.weak_from_this();
  core.handle_command(std::move(command), caller, [request, once, weak](CommandReply reply) {
    if (once->exchange(true)) return;
    auto finish = [request, reply = std::move(reply)] {
      answer(request, reply);
      g_object_unref(request);
    };
    auto core = weak.lock();
    if (!core) return;  // the shell is gone; its web views with it
    if (!core->on_main_thread()) {
      // WebKit objects belong to the main thread; a reply from elsewhere is carried there.
      auto job = std::make_shared<decltype(finish)>(std::move(finish));
      // When the main thread takes no more work, finish will not run, so the reference is released
      // here and the request gets no answer.
      if (!core->post_to_main_thread([job] { (*job)(); }).has_value()) g_object_unref(request);
      return;
    }
    finish();
  });
}

}  // namespace orvane::shell::gtk
