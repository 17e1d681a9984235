#include "crypto/pem.hpp"

namespace halvex {
namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}
}  // namespace

std::string base64_encode(const uint8_t* data, size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (len - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (len - i == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

base::Expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return base::unexpected(std::string("invalid base64 length"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    size_t pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        if (i + 4 != text.size() || k < 2) return base::unexpected(std::string("invalid base64 padding"));
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return base::unexpected(std::string("invalid base64 padding"));
        v[k] = b64_value(c);
        if (v[k] < 0) return base::unexpected(std::string("invalid base64 character"));
      }
    }
    uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(w >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(w >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}

std::string PemBlock::to_pem() const {
  std::string out = "-----BEGIN " + label + "-----\r\n";
  std::string b64 = base64_encode(contents.data(), contents.size());
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += "\r\n";
  }
  out += "-----END " + label + "-----\r\n";
  return out;
}

std::string to_string(const PemBlock& block) {
  return "PemBlock { label: \"" + block.label + "\", contents: " + std::to_string(block.contents.size()) + " bytes }";
}

base::Expected<PemBlock, std::string> parse_pem(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN ";
  auto start = text.find(begin);
  if (start == std::string_view::npos) return base::unexpected(std::string("malformed framing: no BEGIN line"));
  auto label_end = text.find("-----", start + begin.size());
  if (label_end == std::string_view::npos) return base::unexpected(std::string("malformed framing: BEGIN line"));
  PemBlock block;
  block.label = std::string(text.substr(start + begin.size(), label_end - start - begin.size()));
  if (block.label.find_first_of("\r\n") != std::string::npos)
    return base::unexpected(std::string("malformed framing: label"));
  std::string_view rest = text.substr(label_end + 5);
  const std::string end_line = "-----END " + block.label + "-----";
  std::string b64;
  bool ended = false;
  bool first = true;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    line = trim_line(line);
    if (first) {
      first = false;
      if (!line.empty()) return base::unexpected(std::string("malformed framing: BEGIN line"));
      continue;
    }
    if (line.empty()) continue;
    if (line.substr(0, 5) == "-----") {
      if (line != end_line) return base::unexpected(std::string("mismatched END line"));
      ended = true;
      break;
    }
    if (line.find(':') != std::string_view::npos)
      return base::unexpected(std::string("header lines are not supported"));
    b64 += line;
  }
  if (!ended) return base::unexpected(std::string("malformed framing: no END line"));
  auto bytes = base64_decode(b64);
  if (!bytes) return base::unexpected(bytes.error());
  block.contents = std::move(*bytes);
  return block;
}

}  // namespace halvex
