#pragma once
// The `uniqueid` every host request carries: 16 upper-case hexadecimal digits of the 64-bit FNV-1a
// hash of the client certificate's PEM text as the store writes it. The same certificate always
// gives the same id.

#include <string>
#include <string_view>

#include "stream/identity/pem_block.h"

namespace orvane::stream {

// Stands in when the identity can neither be loaded nor created.
inline constexpr std::string_view kFallbackUniqueId = "0123456789ABCDEF";

std::string client_unique_id(const PemBlock& certificate);

}  // namespace orvane::stream
