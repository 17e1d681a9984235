// PIN pairing against a host played here: the host answers every step honestly except the one
// that the input replaces. The first byte chooses the step (1 to 5, 0 for none), whether that reply
// says "not paired", whether the input is sealed with the pairing key first, and the hash (SHA-1 for
// older hosts, SHA-256 for newer); the rest is the replaced reply's field: the certificate as PEM
// text, the encrypted challenge reply, or the host's signed secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "crypto/openssl.hpp"
#include "http/pair/client.hpp"

using namespace halvex;

namespace {

// Made once: RSA key generation is far too slow for every run, and the identities never change.
const ClientIdentity& client_identity() {
  static const ClientIdentity identity = *OpenSslCrypto{}.generate_client_identity();
  return identity;
}
const ClientIdentity& host_identity() {
  static const ClientIdentity identity = *OpenSslCrypto{}.generate_client_identity();
  return identity;
}

ByteView view(const std::vector<uint8_t>& v) {
  return ByteView(v.data(), v.size());
}

struct Host {
  OpenSslCrypto crypto;
  bool use_sha256 = false;
  std::array<uint8_t, 16> key{};
  std::vector<uint8_t> secret = std::vector<uint8_t>(16, 0x5A);

  PairResponse answer(const PairRequest& request) {
    switch (request.phase.index()) {
      case 0: {
        const auto& r = std::get<PairPhase1Request>(request.phase);
        key = derive_pairing_key(use_sha256, r.salt, *PairPin::from_digits(1, 2, 3, 4));
        return PairResponse{PairPhase1Response{true, host_identity().certificate}};
      }
      case 1: {
        const auto& r = std::get<PairPhase2Request>(request.phase);
        auto challenge = *crypto.decrypt_aes(ByteView(key), view(r.encrypted_challenge));
        auto signature = *crypto.server_signature(host_identity().certificate);
        std::vector<uint8_t> material = challenge;
        material.insert(material.end(), signature.begin(), signature.end());
        material.insert(material.end(), secret.begin(), secret.end());
        std::vector<uint8_t> plain(use_sha256 ? 32 : 20);
        crypto.hash(use_sha256, view(material), plain);
        plain.insert(plain.end(), 16, 0xC3);  // the host's own challenge
        return PairResponse{PairPhase2Response{true, seal(plain)}};
      }
      case 2: return PairResponse{PairPhase3Response{true, signed_secret(secret)}};
      default: return PairResponse{PairPhase4Response{true}};
    }
  }

  std::vector<uint8_t> seal(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> padded = plain;
    padded.resize((padded.size() + 15) / 16 * 16);
    return *crypto.encrypt_aes(ByteView(key), view(padded));
  }

  std::vector<uint8_t> signed_secret(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = bytes;
    auto signature = *crypto.sign_data(host_identity().private_key, view(bytes));
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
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
      case 3: {
        if (sealed && input.size() >= 16) {
          return PairResponse{PairPhase3Response{paired, signed_secret({input.begin(), input.begin() + 16})}};
        }
        return PairResponse{PairPhase3Response{paired, input}};
      }
      default: return PairResponse{PairPhase4Response{paired}};
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const int step = data[0] % 6;
  const bool paired = (data[0] & 0x08) == 0;
  const bool sealed = (data[0] & 0x10) != 0;
  const std::vector<uint8_t> input(data + 1, data + size);

  Host host;
  ServerVersion version;
  version.major = (data[0] & 0x20) ? 7 : 6;
  host.use_sha256 = version.major > 6;
  auto pairing = ClientPairing::create(client_identity().certificate, client_identity().private_key, version, "fuzz",
                                       *PairPin::from_digits(1, 2, 3, 4));
  if (!pairing) std::abort();
  if (pairing->uses_sha256() != host.use_sha256) std::abort();

  int exchange = 0;
  bool failed = false;
  for (;;) {
    auto output = pairing->poll_output();
    if (!output) {
      failed = true;
      break;
    }
    if (output->kind == PairingOutput::Kind::Success) break;
    if (output->kind == PairingOutput::Kind::SetServerIdentifier) continue;
    ++exchange;
    PairResponse reply = exchange == step ? host.replaced(step, paired, sealed, input) : host.answer(*output->request);
    if (!pairing->handle_response(std::move(reply))) {
      failed = true;
      break;
    }
  }
  if (step == 0 && failed) std::abort();              // the honest host always pairs
  if (step != 0 && !paired && !failed) std::abort();  // "not paired" always ends it
  return 0;
}
