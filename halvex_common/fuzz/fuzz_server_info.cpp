// The "/serverinfo" reader and the small parsers under it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/server_info.hpp"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // Success and failure both go on to the text functions, so that formatting odd but accepted
  // values, and building the error message, run on the same bytes as the parsing did.
  if (auto r = parse_server_info(body)) {
    (void)to_string(*r);
    (void)r->app_version.to_text();
    (void)r->server_codec_mode_support.to_text();
  } else {
    (void)r.error().text();
  }
  (void)parse_server_version(body);
  (void)parse_server_state(body);
  (void)MacAddress::parse(body);
  (void)Uuid::parse(body);
  (void)parse_ipv4(body);
  return 0;
}
