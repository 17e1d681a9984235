#pragma once
// A host's XML reply: the document, the status check and the field texts.
#include <string_view>

#include <pugixml.hpp>

#include <base/expected.h>

#include "http/reply_error.hpp"

namespace halvex {

// Parses a reply body. Only the predefined and character references are resolved; document type
// declarations are kept as inert nodes, so no entity of the host's is ever expanded.
base::Expected<void, ResponseError> parse_xml(std::string_view body, pugi::xml_document& doc);

// The first top-level element named "root", or XmlRootNotFound.
base::Expected<pugi::xml_node, ResponseError> find_root(const pugi::xml_document& doc);
// find_root, then "status_code" must be 200 to 299.
base::Expected<pugi::xml_node, ResponseError> check_root_status(const pugi::xml_document& doc);
// The text of the first child element with that name.
base::Expected<std::string_view, ResponseError> child_text(pugi::xml_node element, std::string_view name);
// Whether a child element of that name exists at all.
bool has_child(pugi::xml_node element, std::string_view name);
std::string_view local_name(std::string_view qualified);

}  // namespace halvex
