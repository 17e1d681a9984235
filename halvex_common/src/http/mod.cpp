/*
 * Renders a client's two identifiers, as query pairs for a request and as one line of text with
 * unique_id quoted.
 */
#include "http/mod.hpp"

#include "http/client/mod.hpp"
#include "log.hpp"

namespace halvex {

void ClientInfo::write_query(QueryWriter& writer) const {
  append_query_pair(writer, "uniqueid", unique_id);
  append_query_pair(writer, "uuid", uuid.to_text());
}

std::string ClientInfo::debug() const {
  return "ClientInfo { unique_id: " + log::quoted(unique_id) + ", uuid: " + uuid.to_text() + " }";
}

}  // namespace halvex
