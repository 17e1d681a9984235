// Every reply reader over the same bytes: none may crash, leak or read out of bounds, and a
// reader that succeeds must give a reply that prints.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/launch.hpp"
#include "http/pair_messages.hpp"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto r = parse_app_list(body))
    (void)to_string(*r);
  else
    (void)r.error().text();
  if (auto r = parse_launch_response(body)) (void)to_string(*r);
  if (auto r = parse_resume_response(body)) (void)to_string(*r);
  if (auto r = parse_cancel_response(body)) (void)to_string(*r);
  if (auto r = parse_pair_response(body))
    (void)to_string(*r);
  else
    (void)to_string(r.error());
  (void)parse_form_pairs(body);
  return 0;
}
