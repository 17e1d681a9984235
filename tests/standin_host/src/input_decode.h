// Input packets that arrive inside the control stream: decrypted for hosts that expect them
// encrypted, then decoded into one log record each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "host_version.h"
#include "json_line.h"

namespace standin {

// Decodes the wire bytes of one packet: length (u32 big-endian, counting magic and body), magic
// (u32 little-endian), body. The magic numbers depend on the host's major version.
Json decode_input_packet(const HostVersion& v, const uint8_t* wire, size_t len);

class InputReader {
 public:
  // iv is the initial input IV (the key id big-endian, then zeros).
  InputReader(const HostVersion& v, const Key16& key, const Bytes& iv);
  ~InputReader();

  struct Result {
    std::optional<Json> packet;
    std::string error;
  };
  // payload of one input-data control message
  Result read(const uint8_t* data, size_t len);

 private:
  HostVersion version_;
  Key16 key_;
  Bytes running_iv_;
  std::unique_ptr<CbcChain> cbc_;
};

// The client side of the same encryption, so that the fixture's own tests can produce packets.
class InputWriter {
 public:
  InputWriter(const HostVersion& v, const Key16& key, const Bytes& iv);
  ~InputWriter();
  std::optional<Bytes> write(const Bytes& wire);

 private:
  HostVersion version_;
  Key16 key_;
  Bytes running_iv_;
  std::unique_ptr<CbcChain> cbc_;
};

}  // namespace standin
