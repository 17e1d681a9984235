// Host profiles: the host generations the stand-in plays.
//
// | profile | version    | host kind   | RTSP                        | control stream                     | input on
// control     | audio FEC | encryption of media                         |
// |---------|------------|-------------|-----------------------------|------------------------------------|----------------------|-----------|---------------------------------------------|
// | alt-431 | 7.1.431.-1 | alternative | TCP, "rtspenc://" AES-GCM   | G7E, AES-GCM, 12-byte "CC"/"HC" IV | plain
// inside control | on        | video and audio as negotiated in ANNOUNCE   | | gfe-431 | 7.1.431.0  | GameStream  |
// TCP, plain "rtsp://"        | G7E, AES-GCM, 16-byte IV           | plain inside control | on        | audio when the
// client asks for it           | | gfe-403 | 7.1.403.0  | GameStream  | reliable UDP, "rtspru://"   | G6, plain |
// AES-GCM, running IV  | off       | none                                        |
//
// Together they cover both forms of control encryption (the 12-byte IV that the alternative kind
// negotiates with encryptionEnabled bit 0x1, and the 16-byte IV of GameStream hosts), a plain
// control stream, encrypted and plain RTSP over TCP, RTSP over reliable UDP (hosts below patch
// 404), and both audio modes (with FEC from 7.1.415, without it below). Everything else a
// profile does follows from its version (host_version.h); --version and --scheme override a
// profile's version and session URL scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_version.h"

namespace standin {

struct Profile {
  std::string name;
  HostVersion version;
  std::string scheme;  // of the session URL the launch would return: rtsp, rtspenc or rtspru
  // The alternative kind announces its feature and encryption words in DESCRIBE.
  uint32_t ss_feature_flags = 0;
  uint32_t encryption_supported = 0;
  uint32_t encryption_requested = 0;
};

const std::vector<Profile>& profiles();
const Profile* find_profile(std::string_view name);

}  // namespace standin
