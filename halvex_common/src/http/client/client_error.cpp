/*
 * Builds request errors by kind and renders them in two forms: text() puts the kind's fixed prefix
 * before the detail, and to_string wraps the detail in the kind's name. A Parse error takes its
 * detail from the reply error and leaves message empty.
 */
#include "http/client/client_error.hpp"

#include <base/json_quote.h>

namespace halvex {

HttpClientError HttpClientError::transport(std::string message) {
  HttpClientError e;
  e.kind = Kind::Transport;
  e.message = std::move(message);
  return e;
}
HttpClientError HttpClientError::http(std::string message) {
  HttpClientError e;
  e.kind = Kind::Http;
  e.message = std::move(message);
  return e;
}
HttpClientError HttpClientError::parsing(ResponseError error) {
  HttpClientError e;
  e.kind = Kind::Parse;
  e.parse = std::move(error);
  return e;
}

std::string HttpClientError::text() const {
  std::string out(error_text(kind));
  // Without a reply error only the prefix "parse: " remains.
  if (kind == Kind::Parse) return out + (parse ? parse->text() : std::string());
  return out + message;
}

std::string to_string(const HttpClientError& e) {
  std::string out(error_name(e.kind));
  if (e.kind == HttpClientError::Kind::Parse) return out + "(" + (e.parse ? to_string(*e.parse) : std::string()) + ")";
  return out + "(" + base::json_quote(e.message) + ")";
}

}  // namespace halvex
