#pragma once
// The PEM text the identity store writes: the fixed encoding of base::pem_text, over whose bytes
// pinned certificates are compared and the client's unique id is hashed.

#include <string>

#include "crypto/pem.hpp"

namespace orvane::stream {

using PemBlock = halvex::PemBlock;

std::string encode_pem(const PemBlock& block);

}  // namespace orvane::stream
