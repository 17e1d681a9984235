/*
 * Hands the core's C strings to the bindings as views into the core's own memory, without copying;
 * text that is not wholly valid UTF-8 ends the process.
 */
#include "stream/bindings/core_texts.hpp"

#include <core.h>

#include <base/fatal.h>

#include "http/reply_fields.hpp"

namespace halvex::stream {
namespace {

// A null pointer becomes an empty view and passes the check.
std::string_view checked_core_text(const char* text, std::string_view failure) {
  std::string_view view = text ? std::string_view(text) : std::string_view();
  if (utf8_valid_prefix(view) != view.size()) base::fatal(failure);
  return view;
}

}  // namespace

std::string_view launch_query_parameters() {
  return checked_core_text(core_launch_query_suffix(), "valid halvex query parameters");
}

std::string_view stage_name(int32_t stage) {
  return checked_core_text(core_stage_name(stage), "convert stage name into utf8");
}

}  // namespace halvex::stream
