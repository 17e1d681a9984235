/*
 * Turns the pairing requests into query pairs and the host's XML replies back into typed values.
 * Binary values travel as hex both ways: upper case on sending, decoded by hex_field on reading.
 * Replies are not read by phase number, so parse_pair_response tells their form from the field
 * names in the body, and it is left to ClientPairing to see whether that form was the one due.
 */
#include "http/pair_messages.hpp"

#include <base/hex.h>

#include <span>

#include "hex_field.hpp"
#include "http/reply_fields.hpp"
#include "http/request_url.hpp"
#include "http/xml_reply.hpp"

namespace halvex {

// The sole way to build a PairPin from digits, which is why ascii and to_text need no range check.
std::optional<PairPin> PairPin::from_digits(uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4) {
  if (d1 > 9 || d2 > 9 || d3 > 9 || d4 > 9) return std::nullopt;
  return PairPin({d1, d2, d3, d4});
}

std::string PairPin::to_text() const {
  std::string out;
  for (auto d : digits_) out += static_cast<char>('0' + d);
  return out;
}

std::array<uint8_t, 4> PairPin::ascii() const {
  std::array<uint8_t, 4> out{};
  // Digit 7 becomes 0x37, the byte that derive_pairing_key hashes.
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(0x30 + digits_[i]);
  return out;
}

namespace {
std::string hex_of(std::span<const uint8_t> bytes) {
  return base::to_hex(bytes, base::HexCase::Upper);
}
}  // namespace

void PairRequest::write_query(QueryWriter& w) const {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PairPhase1Request>) {
          append_query_pair(w, "devicename", r.device_name);
          append_query_pair(w, "updateState", "1");
          append_query_pair(w, "phrase", "getservercert");
          append_query_pair(w, "salt", hex_of(r.salt));
          std::string pem = r.client_certificate.to_pem();
          // The PEM text itself is hex-encoded, character by character, so a leading '-' is sent
          // as 2D.
          append_query_pair(w, "clientcert", base::to_hex(pem, base::HexCase::Upper));
        } else if constexpr (std::is_same_v<T, PairPhase2Request>) {
          append_query_pair(w, "devicename", r.device_name);
          append_query_pair(w, "updateState", "1");
          append_query_pair(w, "clientchallenge", hex_of(r.encrypted_challenge));
        } else if constexpr (std::is_same_v<T, PairPhase3Request>) {
          append_query_pair(w, "devicename", r.device_name);
          append_query_pair(w, "updateState", "1");
          append_query_pair(w, "serverchallengeresp", hex_of(r.encrypted_challenge_response_hash));
        } else if constexpr (std::is_same_v<T, PairPhase4Request>) {
          append_query_pair(w, "devicename", r.device_name);
          append_query_pair(w, "updateState", "1");
          append_query_pair(w, "clientpairingsecret", hex_of(r.client_pairing_secret));
        } else {
          // The fifth request has no binary value; the phrase is what marks it.
          append_query_pair(w, "phrase", "pairchallenge");
          append_query_pair(w, "devicename", r.device_name);
          append_query_pair(w, "updateState", "1");
        }
      },
      phase);
}

std::string to_string(const PairRequest& r) {
  std::string name;
  std::visit([&](const auto& p) { name = p.device_name; }, r.phase);
  return "Phase" + std::to_string(r.phase_number()) + "(device_name: \"" + name + "\")";
}

std::string to_string(const PairResponse& r) {
  bool paired = false;
  std::visit([&](const auto& p) { paired = p.paired; }, r.phase);
  return "Phase" + std::to_string(r.phase_number()) + "(paired: " + (paired ? "true" : "false") + ")";
}

namespace {
base::Expected<std::vector<uint8_t>, ResponseError> hex_field(pugi::xml_node root, std::string_view name) {
  auto text = ORVANE_TRY(child_text(root, name));
  auto bytes = hex_decode(text);
  if (!bytes) return base::unexpected(ResponseError::hex(bytes.error()));
  return std::move(*bytes);
}
}  // namespace

base::Expected<PairResponse, ResponseError> parse_pair_response(std::string_view body) {
  // A name found anywhere in the body decides, tested in this order. A body with none of them,
  // such as a bare refusal with paired 0, becomes form 4, and ClientPairing then turns it down as
  // the wrong response if it awaited another form.
  int form = 4;
  if (body.find("plaincert") != std::string_view::npos)
    form = 1;
  else if (body.find("challengeresponse") != std::string_view::npos)
    form = 2;
  else if (body.find("pairingsecret") != std::string_view::npos)
    form = 3;

  pugi::xml_document doc;
  if (auto p = parse_xml(body, doc); !p) return base::unexpected(p.error());
  auto root = ORVANE_TRY(check_root_status(doc));
  auto paired_text = ORVANE_TRY(child_text(root, "paired"));
  auto paired_number = parse_i32(paired_text);
  if (!paired_number) return base::unexpected(ResponseError::integer(paired_number.error()));
  // Only 1 counts as paired: 0 or 2 gives false, while text that is no number is an error.
  const bool paired = *paired_number == 1;

  switch (form) {
    case 1: {
      PairPhase1Response r{paired, std::nullopt};
      // Without the element the reply still parses, with an empty certificate, and ClientPairing
      // refuses it.
      if (has_child(root, "plaincert")) {
        auto bytes = ORVANE_TRY(hex_field(root, "plaincert"));
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // For the bytes 41 FF the valid prefix is 1 long, so the message names index 1, the first
        // bad byte.
        size_t valid = utf8_valid_prefix(text);
        if (valid != text.size()) {
          return base::unexpected(ResponseError::wrap(ResponseError::Kind::Utf8Error,
                                                      "invalid utf-8 sequence from index " + std::to_string(valid)));
        }
        std::string_view rest;
        auto block = parse_pem(text, rest);
        if (!block) return base::unexpected(ResponseError::wrap(ResponseError::Kind::ParsePem, block.error()));
        r.certificate = std::move(*block);
        // Whatever follows the host's certificate is read only as far as it is more certificates.
        for (;;) {
          std::string_view next;
          auto issuer = parse_pem(rest, next);
          // Text that is no PEM block, or a block with another label, ends the list without an
          // error, unlike a fault in the first block.
          if (!issuer || issuer->label != "CERTIFICATE") break;
          r.issuers.push_back(std::move(*issuer));
          rest = next;
        }
      }
      return PairResponse{std::move(r)};
    }
    case 2: {
      auto bytes = ORVANE_TRY(hex_field(root, "challengeresponse"));
      return PairResponse{PairPhase2Response{paired, std::move(bytes)}};
    }
    case 3: {
      auto bytes = ORVANE_TRY(hex_field(root, "pairingsecret"));
      return PairResponse{PairPhase3Response{paired, std::move(bytes)}};
    }
    default: return PairResponse{PairPhase4Response{paired}};
  }
}

}  // namespace halvex
