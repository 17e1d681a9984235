/*
 * Drives ClientPairing through its whole exchange against an in-process host that uses real
 * cryptography. The client is polled for an output, the host answers the request it carries, and
 * that answer goes back through handle_response before the next poll. After four such rounds the
 * client hands out the server identifier, then a fifth request meant for HTTPS, and then reports
 * success. Failure tests replace or alter one reply and examine the returned error together with
 * the logged reason. Further tests cover calls made out of order and the key derived from salt and
 * PIN.
 */
#include <gtest/gtest.h>

#include <base/hex.h>

#include "http/pair/client.hpp"
#include "log.hpp"

namespace halvex {
namespace {

// The identity is generated on first use and kept for the whole process, so tests share one key
// pair and avoid generating it again. The host gets its own pair below, so a mix-up of the two
// certificates would show.
const ClientIdentity& client_identity() {
  static ClientIdentity id = *OpenSslCrypto{}.generate_client_identity();
  return id;
}
const ClientIdentity& host_identity() {
  static ClientIdentity id = *OpenSslCrypto{}.generate_client_identity();
  return id;
}

// The argument must hold at least four characters from '0' to '9'; anything else would dereference
// an empty optional.
PairPin pin(const char* digits) {
  return *PairPin::from_digits(uint8_t(digits[0] - '0'), uint8_t(digits[1] - '0'), uint8_t(digits[2] - '0'),
                               uint8_t(digits[3] - '0'));
}

ServerVersion version(int major) {
  // The tests vary just the major number, since it decides the digest: SHA-256 above 6, SHA-1
  // otherwise.
  return ServerVersion{major, 0, 0, 0, ServerType::Sunshine};
}

// The host's side of the exchange, so that replies can be bent one at a time.
struct FakeHost {
  FakeHost(bool use_sha256, PairPin host_pin) : sha256(use_sha256), pin(host_pin) {}
  bool sha256;
  PairPin pin;
  // Filled by the phase 1 reply and used by phase 2, so one host object must see the requests of a
  // single exchange in order.
  std::array<uint8_t, 16> key{};
  // Parentheses are needed: with braces this would be a vector of the two elements 16 and 0x5e.
  std::vector<uint8_t> server_secret = std::vector<uint8_t>(16, 0x5e);
  std::vector<uint8_t> server_challenge = std::vector<uint8_t>(16, 0xc4);
  size_t phase2_plain_len = 0;  // 0: the digest and challenge, padded to whole blocks
  OpenSslCrypto c;

  // Picks the answer by the form of the request. Phases 1 to 3 have their own branches, while
  // phases 4 and 5 both fall through to the last return, as both are answered with a
  // PairPhase4Response.
  PairResponse reply(const PairRequest& req) {
    if (auto* p1 = std::get_if<PairPhase1Request>(&req.phase)) {
      key = derive_pairing_key(sha256, p1->salt, pin);
      return PairResponse{PairPhase1Response{true, host_identity().certificate}};
    }
    if (auto* p2 = std::get_if<PairPhase2Request>(&req.phase)) {
      // This decrypts correctly only if the client derived the same key, which takes the same
      // salt, PIN and digest. With another PIN the host gets a different challenge, and its digest
      // no longer matches what the client expects.
      auto challenge = *c.decrypt_aes(key, p2->encrypted_challenge);
      auto sig = *c.server_signature(host_identity().certificate);
      // The digest covers the challenge, the signature held in the host certificate and the host's
      // secret, in that order. The secret itself is disclosed in phase 3, and only then can the
      // client recompute the digest.
      std::vector<uint8_t> m = challenge;
      m.insert(m.end(), sig.begin(), sig.end());
      m.insert(m.end(), server_secret.begin(), server_secret.end());
      std::vector<uint8_t> plain(sha256 ? 32 : 20);
      c.hash(sha256, m, plain);
      plain.insert(plain.end(), server_challenge.begin(), server_challenge.end());
      // With SHA-256 the data is 32 + 16 = 48 bytes and needs no padding; with SHA-1 it is 20 + 16
      // = 36, rounded up to 48 with zeros. A nonzero phase2_plain_len overrides this and may cut
      // the data short.
      plain.resize(phase2_plain_len ? phase2_plain_len : (plain.size() + 15) / 16 * 16);
      return PairResponse{PairPhase2Response{true, *c.encrypt_aes(key, plain)}};
    }
    if (std::holds_alternative<PairPhase3Request>(req.phase)) {
      // The reply is the 16-byte secret followed directly by its signature, with no length field
      // between them.
      auto sig = *c.sign_data(host_identity().private_key, server_secret);
      std::vector<uint8_t> blob = server_secret;
      blob.insert(blob.end(), sig.begin(), sig.end());
      return PairResponse{PairPhase3Response{true, blob}};
    }
    return PairResponse{PairPhase4Response{true}};
  }
};

ClientPairing make(int major, const char* digits = "1234") {
  auto p = ClientPairing::create(client_identity().certificate, client_identity().private_key, version(major), "box",
                                 pin(digits));
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

TEST(ClientPairing, CompletesForBothDigests) {
  // The majors lie on both sides of the limit, and -1 shows that a negative one also selects
  // SHA-1.
  for (int major : {7, 8, 6, -1}) {
    ClientPairing p = make(major);
    EXPECT_EQ(p.uses_sha256(), major > 6);
    FakeHost host{major > 6, pin("1234")};
    std::vector<std::string> seen;
    for (int step = 0; step < 4; ++step) {
      auto out = p.poll_output();
      ASSERT_TRUE(out.has_value()) << out.error().text();
      ASSERT_EQ(out->kind, PairingOutput::Kind::SendHttpPairRequest);
      if (auto* p3 = std::get_if<PairPhase3Request>(&out->request->phase)) {
        // A SHA-256 digest fills two AES blocks. For SHA-1 the expected size is one block, 16
        // bytes, less than the 20-byte digest.
        EXPECT_EQ(p3->encrypted_challenge_response_hash.size(), major > 6 ? 32u : 16u);
      }
      if (auto* p4 = std::get_if<PairPhase4Request>(&out->request->phase)) {
        EXPECT_EQ(p4->client_pairing_secret.size(), 272u);
      }
      auto h = p.handle_response(host.reply(*out->request));
      ASSERT_TRUE(h.has_value()) << "step " << step << ": " << h.error().text();
    }
    // The identifier needs no reply: the next poll follows at once, the one place where two polls
    // in a row are allowed before success.
    auto id = p.poll_output();
    ASSERT_EQ(id->kind, PairingOutput::Kind::SetServerIdentifier);
    EXPECT_EQ(id->server_identifier->certificate, host_identity().certificate);
    auto five = p.poll_output();
    ASSERT_EQ(five->kind, PairingOutput::Kind::SendHttpsPairRequest);
    EXPECT_TRUE(std::holds_alternative<PairPhase5Request>(five->request->phase));
    ASSERT_TRUE(p.handle_response(PairResponse{PairPhase4Response{true}}).has_value());
    EXPECT_EQ(p.poll_output()->kind, PairingOutput::Kind::Success);
    // Success is a resting state, so polling again repeats it instead of stopping the process.
    EXPECT_EQ(p.poll_output()->kind, PairingOutput::Kind::Success);
  }
}

// Runs the exchange against host until a call fails; returns that error.
PairError run_until_failure(ClientPairing& p, FakeHost& host,
                            const std::function<PairResponse(int, PairResponse)>& bend) {
  // A failure may surface from either call, so both results are checked. The bend callback
  // receives the phase number and the honest reply, and what it returns is what the client sees.
  for (int phase = 1; phase <= 5; ++phase) {
    auto out = p.poll_output();
    if (!out) return out.error();
    // The identifier output carries no request, so it is skipped to reach the phase 5 request.
    if (out->kind == PairingOutput::Kind::SetServerIdentifier) out = p.poll_output();
    auto reply = bend(phase, host.reply(*out->request));
    auto h = p.handle_response(std::move(reply));
    if (!h) return h.error();
  }
  ADD_FAILURE() << "pairing did not fail";
  // Reached only when all five phases passed. The test is already marked as failed, and the value
  // merely satisfies the return type.
  return PairError{PairError::Kind::FailedAlreadyInProgress, {}};
}

struct Debugs {
  std::vector<std::string> lines;
  Debugs() {
    // The sink is global and holds a pointer to this object, so the destructor has to clear it
    // before the object goes away. Other messages are ignored, which leaves one line per failed
    // pairing.
    log::set_sink([this](const log::Record& r) {
      if (r.message != "pairing failed") return;
      std::string line;
      for (const auto& f : r.fields) line += f.name + "=" + f.value + ";";
      lines.push_back(line);
    });
  }
  ~Debugs() { log::set_sink({}); }
};

TEST(ClientPairing, RefusesBadReplies) {
  auto same = [](int, PairResponse r) { return r; };
  {
    // Both sides hold valid PINs that differ, so every message is well formed and only the digest
    // comparison can tell.
    ClientPairing p = make(7, "4321");
    FakeHost host{true, pin("1234")};
    PairError e = run_until_failure(p, host, same);
    EXPECT_EQ(e.kind, PairError::Kind::FailedWrongPin);
    EXPECT_EQ(e.text(), "failed to pair because the pin was incorrect");
  }
  {
    Debugs d;
    ClientPairing p = make(7);
    FakeHost host{true, pin("1234")};
    // A length of 32 keeps the digest but drops the whole 16-byte challenge, hence 32 bytes
    // against the expected 48.
    host.phase2_plain_len = 32;
    EXPECT_EQ(run_until_failure(p, host, same).text(), "failed");
    EXPECT_EQ(d.lines,
              (std::vector<std::string>{"reason=response is smaller than expected;len_got=32;len_expected=48;"}));
  }
  {
    // 48 bytes for a SHA-1 host: 36 are needed, the rest is ignored.
    ClientPairing p = make(6);
    FakeHost host{false, pin("1234")};
    host.phase2_plain_len = 48;
    for (int i = 0; i < 4; ++i) {
      auto out = p.poll_output();
      ASSERT_TRUE(p.handle_response(host.reply(*out->request)).has_value());
    }
  }
  struct Case {
    int phase;
    std::function<PairResponse()> reply;
    const char* reason;
  };
  const Case cases[] = {
      {1, [] { return PairResponse{PairPhase4Response{true}}; }, "reason=wrong response;"},
      {1,
       [] {
         return PairResponse{PairPhase1Response{false, host_identity().certificate}};
       },
       "reason=response.paired = false;"},
      {1,
       [] {
         return PairResponse{PairPhase1Response{true, std::nullopt}};
       },
       "reason=no certificate;"},
      {2,
       [] {
         return PairResponse{PairPhase3Response{true, {}}};
       },
       "reason=wrong response;"},
      {3,
       [] {
         return PairResponse{PairPhase3Response{true, std::vector<uint8_t>(15)}};
       },
       "reason=response.server_pairing_secret too short;got_len=15;expected_len=16;"},
      {4, [] { return PairResponse{PairPhase4Response{false}}; }, "reason=response.paired = false;"},
      {5,
       [] {
         return PairResponse{PairPhase2Response{true, {}}};
       },
       "reason=wrong response;"},
  };
  for (const auto& c : cases) {
    Debugs d;
    ClientPairing p = make(7);
    FakeHost host{true, pin("1234")};
    // Replies for the other phases stay honest, so the failure can come only from the phase under
    // test.
    PairError e =
        run_until_failure(p, host, [&](int phase, PairResponse r) { return phase == c.phase ? c.reply() : r; });
    // The caller sees just a plain "failed"; the exact cause is found in the log record alone, so
    // both are compared.
    EXPECT_EQ(e.text(), "failed") << c.reason;
    EXPECT_EQ(d.lines, std::vector<std::string>{c.reason});
  }
}

TEST(ClientPairing, HostSignatureMustHold) {
  // A secret without a signature, and a signature over other data.
  for (int variant = 0; variant < 2; ++variant) {
    ClientPairing p = make(7);
    FakeHost host{true, pin("1234")};
    PairError e = run_until_failure(p, host, [&](int phase, PairResponse r) {
      if (phase != 3) return r;
      auto& p3 = std::get<PairPhase3Response>(r.phase);
      // Variant 0 cuts the blob to its secret, leaving an empty signature. Variant 1 flips one bit
      // of the secret, so the untouched signature no longer fits it.
      if (variant == 0)
        p3.server_pairing_secret.resize(16);
      else
        p3.server_pairing_secret[0] ^= 1;
      return r;
    });
    // Either kind will do, but not FailedWrongPin. The changed secret also disagrees with the
    // phase 2 digest, so the signature has to be judged before that digest for variant 1 to pass.
    EXPECT_TRUE(e.kind == PairError::Kind::Failed || e.kind == PairError::Kind::Crypto) << e.text();
  }
}

TEST(ClientPairing, ContractViolationsStop) {
  // Each block runs in a child process that must die, and the pattern is matched against its error
  // output, hence the escaped brackets. Here a second poll comes while a reply is still due.
  EXPECT_DEATH(
      {
        ClientPairing p = make(7);
        (void)p.poll_output();
        (void)p.poll_output();
      },
      "After a call to \\[ClientPairing::poll_output\\] \\[ClientPairing::handle_response\\] must be called");
  EXPECT_DEATH(
      {
        ClientPairing p = make(7);
        (void)p.handle_response(PairResponse{PairPhase4Response{true}});
      },
      "A call to \\[ClientPairing::poll_output\\] was expected!");
  // The mismatched reply makes handle_response return an ordinary error. It is the further call on
  // the failed object that stops the process.
  EXPECT_DEATH(
      {
        ClientPairing p = make(7);
        (void)p.poll_output();
        (void)p.handle_response(PairResponse{PairPhase4Response{true}});
        (void)p.poll_output();
      },
      "The ClientPairing implementation already errored. It cannot be used again!");
}

TEST(PairingKey, FirstSixteenBytesOfTheDigestOfSaltAndPin) {
  // Expected keys computed once with Python's hashlib (and checked with `openssl dgst`) over
  // salt || the PIN's ASCII digits, cut to 16 bytes.
  std::array<uint8_t, 16> counting{};
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i);
  std::array<uint8_t, 16> repeated{};
  repeated.fill(0xa5);
  struct Case {
    // Held by reference, so both salt arrays have to be declared before the table and outlive it.
    const std::array<uint8_t, 16>& salt;
    const char* pin;
    bool sha256;
    const char* key;
  };
  const Case cases[] = {
      {counting, "0427", true, "23404c57ba61e890a01bda9e7e15bd40"},
      {counting, "0427", false, "f70cc3c56f17d796671cbf70796f8801"},
      {repeated, "9999", true, "0cc82b6f22e0f0eaa88f8072a4f62f23"},
      {repeated, "9999", false, "f4b039f72eda1c07e99b4d19e4de78c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pin) + (c.sha256 ? " sha256" : " sha1"));
    // The cut applies to both digests, 32 bytes for SHA-256 and 20 for SHA-1, so each expected key
    // is 32 hex digits long.
    EXPECT_EQ(base::to_hex(derive_pairing_key(c.sha256, c.salt, pin(c.pin))), c.key);
  }
}

}  // namespace
}  // namespace halvex
