/*
 * Turns a host's XML reply into a pugixml document and reads fields out of it. A caller parses the
 * body with parse_xml, takes the root element from check_root_status, then asks child_text or
 * has_child about that element's direct children. Element names are compared without their
 * namespace prefix, and failures come back as ResponseError values.
 */
#include "http/xml_reply.hpp"

#include <string>

#include "http/reply_fields.hpp"

namespace halvex {

base::Expected<void, ResponseError> parse_xml(std::string_view body, pugi::xml_document& doc) {
  // Whitespace-only text is kept (a field may hold just blanks); comments and processing
  // instructions are kept so that they count as a field's first node.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
                           pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                           pugi::parse_doctype;
  // load_buffer works on its own copy, so body need not outlive this call.
  pugi::xml_parse_result r = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!r) {
    return base::unexpected(
        ResponseError::xml(std::string(r.description()) + " at offset " + std::to_string(r.offset)));
  }
  return {};
}

std::string_view local_name(std::string_view qualified) {
  auto colon = qualified.rfind(':');
  // The last colon counts: "a:b:root" gives "root", and a name without a colon comes back whole.
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

base::Expected<pugi::xml_node, ResponseError> find_root(const pugi::xml_document& doc) {
  // Declarations, comments and doctypes are kept as top-level nodes too, so the node type is
  // checked before the name.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n.name()) == "root") return n;
  }
  return base::unexpected(ResponseError::root_not_found());
}

base::Expected<pugi::xml_node, ResponseError> check_root_status(const pugi::xml_document& doc) {
  auto root = find_root(doc);
  if (!root) return root;
  pugi::xml_node element = *root;
  pugi::xml_attribute code;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == "status_code") {
      code = a;
      break;
    }
  }
  if (!code) return base::unexpected(ResponseError::detail_not_found("status_code"));
  auto value = parse_i32(code.value());
  if (!value) return base::unexpected(ResponseError::integer(value.error()));
  if (*value >= 200 && *value <= 299) return element;
  // Stays unset when the root has no status_message, which keeps a missing message apart from an
  // empty one.
  std::optional<std::string> message;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (std::string_view(a.name()) == "status_message") {
      message = a.value();
      break;
    }
  }
  return base::unexpected(ResponseError::status(std::move(message)));
}

// Looks at direct children only; among duplicates the first wins, and no match gives a null node
// that tests false.
static pugi::xml_node find_child(pugi::xml_node element, std::string_view name) {
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && local_name(n.name()) == name) return n;
  }
  return {};
}

bool has_child(pugi::xml_node element, std::string_view name) {
  return bool(find_child(element, name));
}

base::Expected<std::string_view, ResponseError> child_text(pugi::xml_node element, std::string_view name) {
  pugi::xml_node child = find_child(element, name);
  if (!child) return base::unexpected(ResponseError::detail_not_found(name));
  // Only the first node is read: "one<!--x-->two" yields "one", while a field that opens with a
  // comment or a nested element counts as having no text.
  pugi::xml_node first = child.first_child();
  if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)) {
    return base::unexpected(ResponseError::text_not_found(name));
  }
  // The view points into the document's memory, so the document must outlive it.
  return std::string_view(first.value());
}

}  // namespace halvex
