#pragma once
// Request URLs: the path, the client's identity and the request's own pairs, percent-encoded.
#include <cstdint>
#include <string>
#include <string_view>

#include <base/expected.h>

namespace halvex {

struct ClientInfo;

class QueryWriter {
 public:
  explicit QueryWriter(std::string& text) : text_(text) {}
  std::string& text() { return text_; }
  bool first() const { return first_; }
  void mark_written() { first_ = false; }

 private:
  std::string& text_;
  bool first_ = true;
};

// Appends "&" (but before the first pair), the encoded key, "=" and the encoded value.
void append_query_pair(QueryWriter& writer, std::string_view key, std::string_view value);
// Letters, digits and "-._~" stay; every other byte becomes "%XX".
void percent_encode_into(std::string& out, std::string_view text);

// The URL authority for a host and port; an IPv6 literal is put in brackets.
std::string format_hostport(std::string_view host, uint16_t port);

// Whether text is a URL authority the client accepts: a host name, an IPv4 address or a
// bracketed IPv6 address, optionally ":" and a port.
base::Expected<void, std::string> check_authority(std::string_view hostport);

// scheme "://" hostport path "?" uniqueid & uuid [& the record's pairs].
template <class Request>
base::Expected<std::string, std::string> build_url(std::string_view scheme, std::string_view hostport,
                                                   const ClientInfo& info, const Request& request);

// The URL up to and including its path, without the query, as it may be logged.
std::string url_without_query(std::string_view url);

}  // namespace halvex

#include "http/client_info.hpp"

namespace halvex {

template <class Request>
base::Expected<std::string, std::string> build_url(std::string_view scheme, std::string_view hostport,
                                                   const ClientInfo& info, const Request& request) {
  std::string path_and_query(Request::kPath);
  path_and_query += '?';
  QueryWriter writer(path_and_query);
  info.write_query(writer);
  request.write_query(writer);
  if (auto ok = check_authority(hostport); !ok) return base::unexpected(ok.error());
  std::string url(scheme);
  url += "://";
  url += hostport;
  url += path_and_query;
  return url;
}

}  // namespace halvex
