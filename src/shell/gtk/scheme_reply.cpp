/*
 * Answers a WebKit custom-scheme request with a status, content type, body and headers.
 * finish_text copies its string into bytes and goes through finish_bytes, which streams them from
 * memory and finishes the request.
 */
#include "shell/gtk/scheme_reply.h"

#include <libsoup/soup.h>

namespace orvane::shell::gtk {

namespace {

// A status outside this list keeps its number but carries the default phrase, so a new status
// needs its own case here.
const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

}  // namespace

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  std::vector<std::uint8_t> body, const HeaderList& headers) {
  const auto size = static_cast<gint64>(body.size());
  // g_bytes_new copies the body, so WebKit can go on reading the stream after this function has
  // returned and the vector is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_for(status));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(list, name.c_str(), value.c_str());
  // Replacing after the loop leaves a single Content-Type, the argument's, even when the caller's
  // headers name another.
  soup_message_headers_replace(list, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, list);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text, const HeaderList& headers) {
  finish_bytes(request, status, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()),
               headers);
}

}  // namespace orvane::shell::gtk
