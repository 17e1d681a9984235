#pragma once
// The PEM text the identity store writes. Pinned certificates are compared and the client's unique
// id is hashed over exactly these bytes, so the encoding is fixed: BEGIN line; header lines (trimmed)
// and an empty line when there are any; Base64 in lines of 64 characters; END line; every line,
// the last included, ends with CR LF.

#include <string>

#include "crypto/pem.hpp"

namespace orvane::stream {

using PemBlock = halvex::PemBlock;

std::string encode_pem(const PemBlock& block);

}  // namespace orvane::stream
