// Byte strings and the little helpers every wire format of the stand-in host needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

using Bytes = std::vector<uint8_t>;

void put_u16le(Bytes& out, uint16_t v);
void put_u32le(Bytes& out, uint32_t v);
void put_u64le(Bytes& out, uint64_t v);
void put_u16be(Bytes& out, uint16_t v);
void put_u32be(Bytes& out, uint32_t v);

// Readers return 0 for bytes past the end, which is how the peer treats short payloads too.
uint16_t get_u16le(const uint8_t* p, size_t len, size_t at);
uint32_t get_u32le(const uint8_t* p, size_t len, size_t at);
uint64_t get_u64le(const uint8_t* p, size_t len, size_t at);
uint16_t get_u16be(const uint8_t* p, size_t len, size_t at);
uint32_t get_u32be(const uint8_t* p, size_t len, size_t at);

std::string to_hex(const uint8_t* p, size_t len);
inline std::string to_hex(const Bytes& b) {
  return to_hex(b.data(), b.size());
}
std::optional<Bytes> from_hex(std::string_view text);

// 32-bit FNV-1a: a cheap fingerprint that logs and tests compare frames by.
uint32_t fnv1a(const uint8_t* p, size_t len, uint32_t seed = 2166136261u);

}  // namespace standin
