// The bootstrap address check and the address host reader, on the discovered address the page sends
// and on the development address of the environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/service_address.h"

using namespace orvane::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string address(reinterpret_cast<const char*>(data), size);
  const auto host = url_host(address);
  if (host && host->empty()) std::abort();
  (void)is_dev_api_base(address);

  constexpr std::string_view kBuiltIn = "https://api.orvane.example";
  const bool accepted = apply_bootstrap_against(kBuiltIn, address).has_value();
  if (accepted != (host == url_host(kBuiltIn))) std::abort();
  (void)apply_bootstrap_against(address, kBuiltIn).has_value();

  // The environment value is a C string: up to the first NUL.
  const std::string base = api_base_for("1.0.0-dev.1", address.c_str());
  if (!url_host(base)) std::abort();
  if (api_base_for("1.0.0", address.c_str()) != api_base_for("1.0.0", nullptr)) std::abort();
  return 0;
}
