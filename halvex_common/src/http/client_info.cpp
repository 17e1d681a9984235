#include "http/client_info.hpp"

#include "http/request_url.hpp"
#include "log.hpp"

namespace halvex {

void ClientInfo::write_query(QueryWriter& writer) const {
  append_query_pair(writer, "uniqueid", unique_id);
  append_query_pair(writer, "uuid", uuid.to_text());
}

std::string to_string(const ClientInfo& info) {
  return "ClientInfo { unique_id: " + log::quoted(info.unique_id) + ", uuid: " + info.uuid.to_text() + " }";
}

}  // namespace halvex
