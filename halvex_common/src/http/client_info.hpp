#pragma once
#include <string>

#include "uuid.hpp"

namespace halvex {

class QueryWriter;

// The client's identity, sent first in every host request.
struct ClientInfo {
  std::string unique_id;
  Uuid uuid;
  void write_query(QueryWriter& writer) const;
};

// The record with its fields, as logs show it.
std::string to_string(const ClientInfo& info);

}  // namespace halvex
