/*
 * Turns queued reports into the JSON text of the queue file and back. Writing goes through
 * report_to_json, whose ordered object keeps the keys in the order they are assigned. Reading is
 * all or nothing: parse_reports checks the encoding, watches for repeated keys while parsing, then
 * converts the items with report_from_json. A single bad item makes the whole text unreadable,
 * which load_report_queue treats as an empty queue.
 */
#include "reporting/queued_report.h"
#include "reporting/queued_report_json.h"

#include <set>

#include "logging/utf8.h"

namespace orvane::reporting {
namespace {

using nlohmann::json;

// A missing key and a null both count as success and leave `out` untouched; only a value of
// another type fails.
bool optional_text(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Unlike optional_text this refuses null, but an empty string passes.
bool required_text(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<QueuedReport> report_from_json(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  QueuedReport r;
  // A report without an id is accepted with an empty one; pending_client_reports gives it a new id
  // later. A null id is refused.
  if (auto it = obj.find("id"); it != obj.end()) {
    if (!it->is_string()) return std::nullopt;
    r.id = it->get<std::string>();
  }
  if (!required_text(obj, "kind", r.kind) || !required_text(obj, "message", r.message) ||
      !required_text(obj, "at", r.at)) {
    return std::nullopt;
  }
  if (!optional_text(obj, "code", r.code) || !optional_text(obj, "detail", r.detail) ||
      !optional_text(obj, "appVersion", r.app_version)) {
    return std::nullopt;
  }
  if (auto it = obj.find("attachLog"); it != obj.end()) {
    if (!it->is_boolean()) return std::nullopt;
    r.attach_log = it->get<bool>();
  }
  if (auto it = obj.find("context"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    // An empty object yields a present but empty map, which is written back as {} and not left
    // out.
    std::map<std::string, std::string> ctx;
    for (auto& [k, v] : it->items()) {
      if (!v.is_string()) return std::nullopt;
      ctx[k] = v.get<std::string>();
    }
    r.context = std::move(ctx);
  }
  return r;
}

}  // namespace

nlohmann::ordered_json report_to_json(const QueuedReport& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["kind"] = r.kind;
  // An absent text is written as null so that the key is still there; only context is left out
  // when absent.
  j["code"] = r.code ? nlohmann::ordered_json(*r.code) : nlohmann::ordered_json(nullptr);
  j["message"] = r.message;
  j["detail"] = r.detail ? nlohmann::ordered_json(*r.detail) : nlohmann::ordered_json(nullptr);
  j["at"] = r.at;
  j["appVersion"] = r.app_version ? nlohmann::ordered_json(*r.app_version) : nlohmann::ordered_json(nullptr);
  j["attachLog"] = r.attach_log;
  if (r.context) {
    nlohmann::ordered_json ctx = nlohmann::ordered_json::object();
    for (const auto& [k, v] : *r.context) ctx[k] = v;
    j["context"] = std::move(ctx);
  }
  return j;
}

std::string reports_to_json_text(const std::vector<QueuedReport>& reports) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : reports) arr.push_back(report_to_json(r));
  // The indent of -1 puts everything on one line. Invalid UTF-8 is replaced, since the default
  // handler would throw and the save would not happen.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<QueuedReport>> parse_reports(std::string_view text) {
  if (!logging::is_valid_utf8(text)) return std::nullopt;
  // Tracks the keys of every open object, so that a key given twice makes the file unreadable.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  json parsed;
  try {
    // The parsed value holds a repeated key only once, so repeats have to be caught during
    // parsing. For {"id":"a","id":"b"} the second insert fails and sets `duplicate`. Each open
    // object has its own set, so an "id" inside context does not clash with the report's.
    parsed = json::parse(
        text.begin(), text.end(),
        [&](int, json::parse_event_t event, json& value) {
          switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
              if (!open_objects.empty()) open_objects.pop_back();
              break;
            case json::parse_event_t::key:
              if (!open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second)
                duplicate = true;
              break;
            default: break;
          }
          // Returning true keeps the value; the callback only takes notes, and the verdict falls
          // after parsing.
          return true;
        },
        /*allow_exceptions=*/true);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (duplicate || !parsed.is_array()) return std::nullopt;
  std::vector<QueuedReport> out;
  for (const auto& item : parsed) {
    auto r = report_from_json(item);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace orvane::reporting
