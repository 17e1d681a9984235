/*
 * Checks the OpenSSL wrapper: how it reports errors, AES on whole blocks, client identities with
 * their signatures, and the length rule for digests. Identities are generated for real, and
 * signing and verifying also run from several threads at once on one wrapper object.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <memory>
#include <thread>

#include "crypto/openssl.hpp"

namespace halvex {
namespace {

TEST(CryptoError, Text) {
  EXPECT_EQ(CryptoError{}.text(), "OpenSSL error");
  // OpenSSL keeps errors in a queue per thread; leftovers from earlier calls would mix with the
  // ones this call reports.
  ERR_clear_error();
  PemBlock junk{"CERTIFICATE", {}, {1, 2, 3}};
  auto r = OpenSslCrypto{}.server_signature(junk);
  ASSERT_FALSE(r.has_value());
  ASSERT_FALSE(r.error().entries.empty());
  EXPECT_EQ(r.error().text().rfind("error:", 0), 0u) << r.error().text();
  EXPECT_EQ(ERR_peek_error(), 0u);  // drained
}

TEST(Aes, WholeBlocksOnly) {
  OpenSslCrypto c;
  std::vector<uint8_t> key(16, 7);
  std::vector<uint8_t> data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // 20 bytes hold one whole block of 16, and the last 4 are dropped without an error. The result
  // must therefore equal encrypting the first 16 alone.
  auto enc = *c.encrypt_aes(key, data);
  ASSERT_EQ(enc.size(), 16u);
  EXPECT_EQ(enc, *c.encrypt_aes(key, std::vector<uint8_t>(data.begin(), data.begin() + 16)));
  EXPECT_EQ(c.decrypt_aes(key, data)->size(), 16u);
  // Covers no blocks, 3 blocks and 17 blocks; empty input must give empty output and not an error.
  for (size_t n : {0u, 48u, 272u}) {
    std::vector<uint8_t> plain(n, 0xA5);
    auto round = *c.decrypt_aes(key, *c.encrypt_aes(key, plain));
    EXPECT_EQ(round, plain) << n;
  }
}

TEST(Identity, SignAndVerifyAcrossThreads) {
  OpenSslCrypto c;
  auto id = c.generate_client_identity();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->certificate.label, "CERTIFICATE");
  EXPECT_EQ(id->private_key.label, "PRIVATE KEY");
  EXPECT_EQ(c.client_signature(id->certificate)->size(), 256u);
  EXPECT_EQ(*c.signature_tie(id->certificate, {}), OpenSslCrypto::SignatureTie::OwnKey);
  std::vector<std::thread> threads;
  // The threads only count their successes; the comparison is made once, after all have been
  // joined.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> data(16, static_cast<uint8_t>(t));
      auto sig = c.sign_data(id->private_key, data);
      if (!sig || sig->size() != 256) return;
      auto ok = c.verify_signature(data, *sig, id->certificate);
      // Changing one bit of the data must spoil the signature.
      data[0] ^= 1;
      auto bad = c.verify_signature(data, *sig, id->certificate);
      // A mismatch may come back as false or as an error; both count as refused.
      if (ok.has_value() && *ok && (!bad.has_value() || !*bad)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  // A private key where the certificate belongs is an error, not merely a signature that does not
  // match.
  EXPECT_FALSE(c.verify_signature(std::vector<uint8_t>(4), std::vector<uint8_t>(256), id->private_key).has_value());
}

// RFC 5280 wants a positive serial number, and X.509 readers have begun to refuse others; each
// identity draws its own.
TEST(Identity, SerialNumberIsPositiveAndDrawnAnew) {
  OpenSslCrypto c;
  auto serial_of = [](const ClientIdentity& id) {
    // d2i_X509 moves the pointer it is given, so it gets this local copy.
    const unsigned char* p = id.certificate.contents.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(id.certificate.contents.size())), X509_free);
    EXPECT_TRUE(cert);
    // The conversion allocates a new number, which has to be freed apart from the certificate.
    BIGNUM* bn = cert ? ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr) : nullptr;
    EXPECT_TRUE(bn);
    std::string hex;
    if (bn) {
      EXPECT_FALSE(BN_is_negative(bn));
      EXPECT_FALSE(BN_is_zero(bn));
      // RFC 5280 allows at most 20 bytes for a serial number.
      EXPECT_LE(BN_num_bytes(bn), 20);
      char* text = BN_bn2hex(bn);
      hex = text;
      OPENSSL_free(text);
      BN_free(bn);
    }
    return hex;
  };
  auto first = c.generate_client_identity();
  auto second = c.generate_client_identity();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(serial_of(*first), serial_of(*second));
}

TEST(Hash, ContractOnLength) {
  // An output buffer of the wrong size is a caller's mistake and ends the process; it is not
  // reported as an error value.
  std::vector<uint8_t> out(31);
  EXPECT_DEATH(OpenSslCrypto{}.hash(true, std::vector<uint8_t>{}, out), "digest output of the wrong length");
}

}  // namespace
}  // namespace halvex
