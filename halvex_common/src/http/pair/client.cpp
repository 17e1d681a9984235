/*
 * Walks the client through PIN pairing: poll_output yields the next step, handle_response checks
 * the host's answer, and both leave the work to an inner method and log how it ended. state_
 * decides which call is due, and a refusal or a cryptography failure turns it into Error for good.
 * The key from derive_pairing_key ties the exchange to the PIN. The host's hash from the second
 * reply is kept until the third reveals the secret needed to check it. Calls out of order end the
 * process.
 */
#include "http/pair/client.hpp"

#include <base/fatal.h>
#include <base/random_bytes.h>

#include "log.hpp"

namespace halvex {
namespace {
constexpr std::string_view kTarget = "halvex_common::http::pair::client";

// A driver that broke the calling order: the text goes to this unit's log before the fatal exit.
[[noreturn]] void contract_violation(const char* text, const char* file = __builtin_FILE(),
                                     unsigned line = __builtin_LINE()) {
  // file and line default to the place of the call, so the fatal exit points at the broken call
  // and not at this helper.
  log::emit(log::Level::Error, kTarget, {}, text);
  base::fatal(text, file, line);
}

constexpr const char* kPollWhileAwaiting =
    "After a call to [ClientPairing::poll_output] [ClientPairing::handle_response] must be called. Please see the "
    "usage of ClientPairing.";
constexpr const char* kHandleUnexpected = "A call to [ClientPairing::poll_output] was expected!";
constexpr const char* kAlreadyErrored = "The ClientPairing implementation already errored. It cannot be used again!";

// Indexed by state_.index(), so the order must follow the State variant exactly: index 0 is Error,
// index 9 is SetCertificate, index 12 is Success.
const char* const kStateNames[] = {"Error",      "SendPhase1", "RecvPhase1", "SendPhase2", "RecvPhase2",
                                   "SendPhase3", "RecvPhase3", "SendPhase4", "RecvPhase4", "SetCertificate",
                                   "SendPhase5", "RecvPhase5", "Success"};

ByteView view(const std::vector<uint8_t>& v) {
  return ByteView(v.data(), v.size());
}
template <size_t N>
ByteView view(const std::array<uint8_t, N>& a) {
  return ByteView(a.data(), a.size());
}
}  // namespace

// The 16 salt bytes and 4 digit characters fill a 20-byte buffer, which is hashed. PIN 1234 adds
// 31 32 33 34 in hex, not 01 02 03 04, so a host that hashed the raw digits would arrive at
// another key.
std::array<uint8_t, 16> derive_pairing_key(bool use_sha256, const std::array<uint8_t, 16>& salt, const PairPin& pin) {
  std::array<uint8_t, 20> salted{};
  for (size_t i = 0; i < 16; ++i) salted[i] = salt[i];
  auto ascii = pin.ascii();
  for (size_t i = 0; i < 4; ++i) {
    if (ascii[i] < '0' || ascii[i] > '9') contract_violation("a pin digit between 0-9");
    salted[16 + i] = ascii[i];
  }
  std::vector<uint8_t> digest(use_sha256 ? 32 : 20);
  OpenSslCrypto{}.hash(use_sha256, view(salted), digest);
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < 16; ++i) key[i] = digest[i];
  return key;
}

base::Expected<ClientPairing, PairError> ClientPairing::create(PemBlock client_certificate, PemBlock client_private_key,
                                                               const ServerVersion& host_version,
                                                               std::string device_name, PairPin pin) {
  ClientPairing p;
  std::array<uint8_t, 16> challenge{};
  // Salt, challenge and client secret are drawn afresh for each pairing. The salt has to be filled
  // before the key is derived from it.
  for (auto* out : {&p.salt_, &challenge, &p.client_secret_}) base::random_bytes(*out);
  // Major version 7 and up use the 32-byte digest, 6 and below the 20-byte one. The choice also
  // fixes digest_len, so it must not change after this.
  p.use_sha256_ = host_version.major > 6;
  p.aes_key_ = derive_pairing_key(p.use_sha256_, p.salt_, pin);
  p.client_certificate_ = std::move(client_certificate);
  p.client_private_key_ = std::move(client_private_key);
  p.device_name_ = std::move(device_name);
  p.state_ = SendPhase1{challenge};
  return p;
}

const char* ClientPairing::state_name() const {
  return kStateNames[state_.index()];
}

// Ends the pairing after a reply that can't be accepted. The exact reason goes only to the debug
// log; the caller gets just the kind, and the Error state makes a further poll_output or
// handle_response fatal.
base::Unexpected<PairError> ClientPairing::refuse(std::string_view reason, PairError::Kind kind,
                                                  std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<log::Field> fields{{"reason", std::string(reason)}};
  for (auto& [k, v] : extra) fields.push_back({k, v});
  log::emit(log::Level::Debug, kTarget, "handle_response", "pairing failed", std::move(fields));
  state_ = Error{};
  return base::unexpected(PairError{kind, {}});
}

// Unlike refuse it logs nothing itself: the cryptography error travels in the result, and the
// public method that called the inner one logs its text.
base::Unexpected<PairError> ClientPairing::crypto_failure(CryptoError e) {
  state_ = Error{};
  return base::unexpected(PairError{PairError::Kind::Crypto, std::move(e)});
}

base::Expected<PairingOutput, PairError> ClientPairing::poll_output() {
  if (std::holds_alternative<Error>(state_)) contract_violation(kAlreadyErrored);
  if (std::holds_alternative<RecvPhase1>(state_) || std::holds_alternative<RecvPhase2>(state_) ||
      std::holds_alternative<RecvPhase3>(state_) || std::holds_alternative<RecvPhase4>(state_) ||
      std::holds_alternative<RecvPhase5>(state_)) {
    contract_violation(kPollWhileAwaiting);
  }
  // Read before poll_inner, which moves the state on, so the log names the state the call began
  // in.
  const std::string state = state_name();
  auto r = poll_inner();
  if (!r) {
    log::emit(log::Level::Error, kTarget, "poll_output", {}, {{"state", state}, {"error", r.error().text()}});
  } else {
    // Must keep the order of PairingOutput::Kind, whose value is the index.
    static const char* const kinds[] = {"SendHttpPairRequest", "SetServerIdentifier", "SendHttpsPairRequest",
                                        "Success"};
    std::string ret = kinds[static_cast<int>(r->kind)];
    if (r->request) ret += "(Phase" + std::to_string(r->request->phase_number()) + ")";
    log::emit(log::Level::Debug, kTarget, "poll_output", {}, {{"state", state}, {"return", ret}});
  }
  return r;
}

// Builds the next request and moves to the matching Recv state before the request is actually
// sent. A driver whose send fails therefore can't poll for the same request again and has to start
// a new pairing.
base::Expected<PairingOutput, PairError> ClientPairing::poll_inner() {
  using K = PairingOutput::Kind;
  if (auto* s = std::get_if<SendPhase1>(&state_)) {
    PairRequest req{PairPhase1Request{device_name_, salt_, client_certificate_}};
    state_ = RecvPhase1{s->challenge};
    return PairingOutput{K::SendHttpPairRequest, std::move(req), std::nullopt};
  }
  if (auto* s = std::get_if<SendPhase2>(&state_)) {
    auto enc = crypto_.encrypt_aes(view(aes_key_), view(s->challenge));
    if (!enc) return crypto_failure(enc.error());
    PairRequest req{PairPhase2Request{device_name_, std::move(*enc)}};
    // The new state is built in full, moving out of s, before the assignment destroys what s
    // points to. s must not be used after it.
    state_ = RecvPhase2{s->challenge, std::move(s->server_certificate), std::move(s->server_issuers)};
    return PairingOutput{K::SendHttpPairRequest, std::move(req), std::nullopt};
  }
  if (auto* s = std::get_if<SendPhase3>(&state_)) {
    auto signature = crypto_.client_signature(client_certificate_);
    if (!signature) return crypto_failure(signature.error());
    // The answer to the host's challenge is the hash of that challenge, the signature bytes of the
    // client's own certificate and client_secret_, in this order. It binds the client to a secret
    // that it reveals only in the fourth request.
    std::vector<uint8_t> material(s->server_challenge.begin(), s->server_challenge.end());
    material.insert(material.end(), signature->begin(), signature->end());
    material.insert(material.end(), client_secret_.begin(), client_secret_.end());
    std::vector<uint8_t> response_hash(digest_len());
    crypto_.hash(use_sha256_, view(material), response_hash);
    auto enc = crypto_.encrypt_aes(view(aes_key_), view(response_hash));
    if (!enc) return crypto_failure(enc.error());
    PairRequest req{PairPhase3Request{device_name_, std::move(*enc)}};
    state_ = RecvPhase3{s->challenge, std::move(s->server_certificate), std::move(s->server_issuers),
                        std::move(s->server_response_hash)};
    return PairingOutput{K::SendHttpPairRequest, std::move(req), std::nullopt};
  }
  if (auto* s = std::get_if<SendPhase4>(&state_)) {
    auto signature = crypto_.sign_data(client_private_key_, view(client_secret_));
    if (!signature) return crypto_failure(signature.error());
    // Secret first, signature after it: the same layout handle_inner expects from the host in
    // server_pairing_secret.
    std::vector<uint8_t> secret(client_secret_.begin(), client_secret_.end());
    secret.insert(secret.end(), signature->begin(), signature->end());
    PairRequest req{PairPhase4Request{device_name_, std::move(secret)}};
    state_ = RecvPhase4{std::move(s->server_certificate)};
    return PairingOutput{K::SendHttpPairRequest, std::move(req), std::nullopt};
  }
  // This step is local: nothing is sent and no reply is due, so the driver polls again straight
  // away. The certificate leaves the state here, since the fifth request needs only the device
  // name.
  if (auto* s = std::get_if<SetCertificate>(&state_)) {
    ServerIdentifier id{std::move(s->server_certificate)};
    state_ = SendPhase5{};
    return PairingOutput{K::SetServerIdentifier, std::nullopt, std::move(id)};
  }
  if (std::holds_alternative<SendPhase5>(state_)) {
    state_ = RecvPhase5{};
    return PairingOutput{K::SendHttpsPairRequest, PairRequest{PairPhase5Request{device_name_}}, std::nullopt};
  }
  // poll_output has already turned away Error and the Recv states, so only Success is left. The
  // state stays as it is, and polling again gives Success again.
  return PairingOutput{K::Success, std::nullopt, std::nullopt};
}

base::Expected<void, PairError> ClientPairing::handle_response(PairResponse response) {
  if (std::holds_alternative<Error>(state_)) contract_violation(kAlreadyErrored);
  const bool awaiting = std::holds_alternative<RecvPhase1>(state_) || std::holds_alternative<RecvPhase2>(state_) ||
                        std::holds_alternative<RecvPhase3>(state_) || std::holds_alternative<RecvPhase4>(state_) ||
                        std::holds_alternative<RecvPhase5>(state_);
  if (!awaiting) contract_violation(kHandleUnexpected);
  // Both texts are taken first, because handle_inner changes the state and the reply is moved into
  // it.
  const std::string state = state_name();
  const std::string form = "Phase" + std::to_string(response.phase_number());
  auto r = handle_inner(std::move(response));
  if (!r) {
    log::emit(log::Level::Error, kTarget, "handle_response", {},
              {{"response", form}, {"state", state}, {"error", r.error().text()}});
  } else {
    log::emit(log::Level::Debug, kTarget, "handle_response", {},
              {{"response", form}, {"state", state}, {"return", "()"}});
  }
  return r;
}

// Each Recv state accepts one form of reply; another form, or paired = false, ends the pairing.
// The state moves forward only after the checks of the current one have passed.
base::Expected<void, PairError> ClientPairing::handle_inner(PairResponse response) {
  using F = PairError::Kind;
  if (auto* s = std::get_if<RecvPhase1>(&state_)) {
    auto* r = std::get_if<PairPhase1Response>(&response.phase);
    if (!r) return refuse("wrong response", F::Failed);
    if (!r->paired) return refuse("response.paired = false", F::Failed);
    if (!r->certificate) return refuse("no certificate", F::Failed);
    state_ = SendPhase2{s->challenge, std::move(*r->certificate), std::move(r->issuers)};
    return {};
  }
  if (auto* s = std::get_if<RecvPhase2>(&state_)) {
    auto* r = std::get_if<PairPhase2Response>(&response.phase);
    if (!r) return refuse("wrong response", F::Failed);
    if (!r->paired) return refuse("response.paired = false", F::Failed);
    auto plain = crypto_.decrypt_aes(view(aes_key_), view(r->encrypted_response));
    if (!plain) return crypto_failure(plain.error());
    // The plaintext is the host's hash followed by its 16-byte challenge: 32 + 16 = 48 bytes, or
    // 20 + 16 = 36. Bytes beyond that are ignored, so only a shorter text is refused.
    const size_t need = digest_len() + 16;
    if (plain->size() < need) {
      return refuse("response is smaller than expected", F::Failed,
                    {{"len_got", std::to_string(plain->size())}, {"len_expected", std::to_string(need)}});
    }
    // This hash can't be checked yet, since it covers a secret the host sends only in the third
    // reply.
    std::vector<uint8_t> response_hash(plain->begin(), plain->begin() + static_cast<long>(digest_len()));
    std::array<uint8_t, 16> server_challenge{};
    for (size_t i = 0; i < 16; ++i) server_challenge[i] = (*plain)[digest_len() + i];
    state_ = SendPhase3{s->challenge, std::move(s->server_certificate), std::move(s->server_issuers),
                        std::move(response_hash), server_challenge};
    return {};
  }
  if (auto* s = std::get_if<RecvPhase3>(&state_)) {
    auto* r = std::get_if<PairPhase3Response>(&response.phase);
    if (!r) return refuse("wrong response", F::Failed);
    if (!r->paired) return refuse("response.paired = false", F::Failed);
    if (r->server_pairing_secret.size() < 16) {
      return refuse("response.server_pairing_secret too short", F::Failed,
                    {{"got_len", std::to_string(r->server_pairing_secret.size())}, {"expected_len", "16"}});
    }
    // The first 16 bytes are the secret, the rest its signature: a 272-byte field gives 16 and
    // 256. The views point into response, which lives until this method returns.
    ByteView server_secret(r->server_pairing_secret.data(), 16);
    ByteView host_signature(r->server_pairing_secret.data() + 16, r->server_pairing_secret.size() - 16);
    auto verified = crypto_.verify_signature(server_secret, host_signature, s->server_certificate);
    if (!verified) return crypto_failure(verified.error());
    if (!*verified) return refuse("verify signature failed -> MITM likely -> cancelling pairing", F::Failed);
    // The PIN check below covers the certificate only through its signature bytes, and a relay that
    // never saw the PIN can copy those of the real host's certificate into one with its own key:
    // the bytes must be a signature of this certificate, by its own key or by its issuer's.
    using Tie = OpenSslCrypto::SignatureTie;
    auto tie = crypto_.signature_tie(s->server_certificate, s->server_issuers);
    if (!tie) return crypto_failure(tie.error());
    if (*tie == Tie::NamesItselfButForged) {
      return refuse("host certificate does not verify under its own key", F::Failed);
    }
    if (*tie == Tie::NoSentIssuer) {
      return refuse("host certificate does not verify under the issuer sent with it", F::Failed);
    }
    auto cert_signature = crypto_.server_signature(s->server_certificate);
    if (!cert_signature) return crypto_failure(cert_signature.error());
    // This rebuilds the hash the host sent in the second reply: challenge, certificate signature,
    // then server secret. With another PIN the host has another AES key, reads a different
    // challenge and so sends a hash that doesn't match, which is why a wrong PIN is reported only
    // here.
    std::vector<uint8_t> material(s->challenge.begin(), s->challenge.end());
    material.insert(material.end(), cert_signature->begin(), cert_signature->end());
    material.insert(material.end(), server_secret.begin(), server_secret.end());
    std::vector<uint8_t> expected(digest_len());
    crypto_.hash(use_sha256_, view(material), expected);
    if (expected != s->server_response_hash) {
      return refuse("server_response_hash != expected_response_hash, user likely entered wrong pin", F::FailedWrongPin);
    }
    state_ = SendPhase4{std::move(s->server_certificate)};
    return {};
  }
  if (auto* s = std::get_if<RecvPhase4>(&state_)) {
    auto* r = std::get_if<PairPhase4Response>(&response.phase);
    if (!r) return refuse("wrong response", F::Failed);
    if (!r->paired) return refuse("response.paired = false", F::Failed);
    state_ = SetCertificate{std::move(s->server_certificate)};
    return {};
  }
  // RecvPhase5: the fifth reply has the fourth form.
  auto* r = std::get_if<PairPhase4Response>(&response.phase);
  if (!r) return refuse("wrong response", F::Failed);
  if (!r->paired) return refuse("response.paired = false", F::Failed);
  state_ = Success{};
  return {};
}

}  // namespace halvex
