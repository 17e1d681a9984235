#pragma once
// The identity store's PEM block. Its to_pem() text is fixed (base::pem_text): pinned certificates
// are compared and the client's unique id is hashed over those bytes.

#include "crypto/pem.hpp"

namespace orvane::stream {

using PemBlock = halvex::PemBlock;

}  // namespace orvane::stream
