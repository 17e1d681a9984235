/*
 * Writes the client's two ids as query pairs, and renders them for logs with the unique id quoted
 * so odd characters stay readable.
 */
#include "http/client_info.hpp"

#include <base/json_quote.h>

#include "http/request_url.hpp"

namespace halvex {

void ClientInfo::write_query(QueryWriter& writer) const {
  append_query_pair(writer, "uniqueid", unique_id);
  append_query_pair(writer, "uuid", uuid.to_text());
}

std::string to_string(const ClientInfo& info) {
  return "ClientInfo { unique_id: " + base::json_quote(info.unique_id) + ", uuid: " + info.uuid.to_text() + " }";
}

}  // namespace halvex
