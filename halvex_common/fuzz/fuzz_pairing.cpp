// PIN pairing against a host played here, through the three replies that carry the host's bytes:
// the host answers every step honestly up to the one that the input replaces, and the run ends
// once that reply is handled; a replaced certificate is followed through the third reply, where it
// is checked. The client never gets as far as signing its own secret, and every signature the host
// gives is made once, so a run costs the client's reading and checking of the replies alone.
//
// The first byte chooses the step (1 to 3; 0 is skipped), whether that reply says "not paired",
// whether the input is sealed, and the hash (SHA-1 for older hosts, SHA-256 for newer); the rest is
// the replaced reply's field: the certificate as PEM text, the encrypted challenge reply (sealed:
// the plain bytes, encrypted here with the pairing key), or the host's signed secret (sealed: a
// secret signed by the host's key, its own when the input's first byte is even, another when odd,
// with the rest of the input laid over it by exclusive or).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/openssl.hpp"
#include "http/pair/client.hpp"

using namespace halvex;

namespace {

ByteView view(const std::vector<uint8_t>& v) {
  return ByteView(v.data(), v.size());
}

// Made once: key generation and signing are far too slow for every run, and none of them depends on
// the input.
struct Identities {
  OpenSslCrypto crypto;
  ClientIdentity client = *crypto.generate_client_identity();
  ClientIdentity host = *crypto.generate_client_identity();
  std::vector<uint8_t> host_certificate_signature = *crypto.server_signature(host.certificate);
  std::vector<uint8_t> host_secret = std::vector<uint8_t>(16, 0x5A);
  std::vector<uint8_t> signed_host_secret = signed_secret(host_secret);
  std::vector<uint8_t> signed_other_secret = signed_secret(std::vector<uint8_t>(16, 0xA5));

  std::vector<uint8_t> signed_secret(const std::vector<uint8_t>& secret) const {
    std::vector<uint8_t> out = secret;
    auto signature = *crypto.sign_data(host.private_key, view(secret));
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
  }
};
const Identities& identities() {
  static const Identities made;
  return made;
}

struct Host {
  OpenSslCrypto crypto;
  bool use_sha256 = false;
  std::array<uint8_t, 16> key{};

  PairResponse answer(const PairRequest& request) {
    const Identities& ids = identities();
    switch (request.phase.index()) {
      case 0: {
        const auto& r = std::get<PairPhase1Request>(request.phase);
        key = derive_pairing_key(use_sha256, r.salt, *PairPin::from_digits(1, 2, 3, 4));
        return PairResponse{PairPhase1Response{true, ids.host.certificate}};
      }
      case 1: {
        const auto& r = std::get<PairPhase2Request>(request.phase);
        auto challenge = *crypto.decrypt_aes(ByteView(key), view(r.encrypted_challenge));
        std::vector<uint8_t> material = challenge;
        material.insert(material.end(), ids.host_certificate_signature.begin(), ids.host_certificate_signature.end());
        material.insert(material.end(), ids.host_secret.begin(), ids.host_secret.end());
        std::vector<uint8_t> plain(use_sha256 ? 32 : 20);
        crypto.hash(use_sha256, view(material), plain);
        plain.insert(plain.end(), 16, 0xC3);  // the host's own challenge
        return PairResponse{PairPhase2Response{true, seal(plain)}};
      }
      default: return PairResponse{PairPhase3Response{true, ids.signed_host_secret}};
    }
  }

  std::vector<uint8_t> seal(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> padded = plain;
    padded.resize((padded.size() + 15) / 16 * 16);
    return *crypto.encrypt_aes(ByteView(key), view(padded));
  }

  // The reply of this step made from the input instead.
  PairResponse replaced(int step, bool paired, bool sealed, const std::vector<uint8_t>& input) {
    switch (step) {
      case 1: {
        auto pem = parse_pem(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
        std::optional<PemBlock> certificate;
        if (pem) certificate = std::move(*pem);
        return PairResponse{PairPhase1Response{paired, std::move(certificate)}};
      }
      case 2: return PairResponse{PairPhase2Response{paired, sealed ? seal(input) : input}};
      default: return PairResponse{PairPhase3Response{paired, sealed ? over_signed_secret(input) : input}};
    }
  }

  static std::vector<uint8_t> over_signed_secret(const std::vector<uint8_t>& input) {
    const bool other = !input.empty() && (input[0] & 1) != 0;
    std::vector<uint8_t> out = other ? identities().signed_other_secret : identities().signed_host_secret;
    for (size_t i = 1; i < input.size(); ++i) {
      if (i - 1 < out.size()) {
        out[i - 1] ^= input[i];
      } else {
        out.push_back(input[i]);
      }
    }
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const int step = data[0] & 0x03;
  if (step == 0) return 0;
  const bool paired = (data[0] & 0x08) == 0;
  const bool sealed = (data[0] & 0x10) != 0;
  const std::vector<uint8_t> input(data + 1, data + size);
  const Identities& ids = identities();

  Host host;
  ServerVersion version;
  version.major = (data[0] & 0x20) ? 7 : 6;
  host.use_sha256 = version.major > 6;
  auto pairing = ClientPairing::create(ids.client.certificate, ids.client.private_key, version, "fuzz",
                                       *PairPin::from_digits(1, 2, 3, 4));
  if (!pairing) std::abort();
  if (pairing->uses_sha256() != host.use_sha256) std::abort();

  std::optional<PemBlock> certificate;  // the first reply's, when the input replaced it
  const int last = step == 1 ? 3 : step;
  for (int exchange = 1; exchange <= last; ++exchange) {
    auto output = pairing->poll_output();
    if (!output || output->kind != PairingOutput::Kind::SendHttpPairRequest) std::abort();
    if (exchange != step) {
      // An honest reply is refused only after a replaced certificate, which it is checked against.
      if (!pairing->handle_response(host.answer(*output->request))) {
        if (step != 1) std::abort();
        return 0;
      }
      continue;
    }
    PairResponse reply = host.replaced(step, paired, sealed, input);
    size_t sent_length = 0;
    std::vector<uint8_t> sent_secret;
    if (auto* r = std::get_if<PairPhase1Response>(&reply.phase)) certificate = r->certificate;
    if (auto* r = std::get_if<PairPhase2Response>(&reply.phase)) sent_length = r->encrypted_response.size();
    if (auto* r = std::get_if<PairPhase3Response>(&reply.phase)) sent_secret = r->server_pairing_secret;

    const bool accepted = pairing->handle_response(std::move(reply)).has_value();
    if (!paired && accepted) std::abort();  // "not paired" always ends it
    if (step == 1 && accepted != (paired && certificate.has_value())) std::abort();
    // Whole blocks alone decrypt: the digest and the host's 16-byte challenge must fit in them.
    const size_t needed = (host.use_sha256 ? 32 : 20) + 16;
    if (step == 2 && accepted != (paired && sent_length / 16 * 16 >= needed)) std::abort();
    // The signature over a secret is one byte string: any other is refused, and only the host's
    // own secret matches the response hash of the second reply.
    if (step == 3 && accepted != (paired && sent_secret == ids.signed_host_secret)) std::abort();
    if (!accepted) return 0;
  }
  // The third reply held: the certificate it was checked against is the host's own, whose signature
  // value only the host's key could have made.
  if (step == 1 && *ids.crypto.server_signature(*certificate) != ids.host_certificate_signature) std::abort();
  return 0;
}
