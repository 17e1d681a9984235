/*
 * Checks signature verification, the lenient Base64 decoding of signature texts and the installer
 * digest. Signatures come from the real minisign program through SigningKey; the tests then alter
 * one part at a time and expect a particular error kind for each refusal. An altered but
 * well-formed input must answer SignatureInvalid, while a malformed text answers the kind of the
 * part that could not be read. The decoding and digest tests work on fixed texts with known
 * results and need no key.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "update/installer_file.h"

#include "signing_fixture.h"
#include "update/installer_reads.h"

namespace {

using namespace orvane::update;
using orvane::update::testing::base64;
using orvane::update::testing::SigningKey;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// One pair of keys for the whole suite: making keys costs a process each.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new SigningKey("release");
    other_ = new SigningKey("other");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static SigningKey* key_;
  static SigningKey* other_;
  const std::vector<std::uint8_t> installer_ = bytes_of("#!/bin/sh\necho installer\n");
};
SigningKey* Minisign::key_ = nullptr;
SigningKey* Minisign::other_ = nullptr;

TEST_F(Minisign, BothSignatureFormsOfTheRightKeyVerify) {
  // The verifier is not told which form it gets, so it has to find that out from the signature
  // itself.
  for (bool legacy : {false, true}) {
    auto checked = verify_installer_signature(installer_, key_->sign(installer_, legacy), key_->public_key_base64());
    EXPECT_TRUE(checked.has_value()) << (legacy ? "legacy: " : "prehashed: ")
                                     << (checked ? "" : checked.error().text());
  }
}

TEST_F(Minisign, AnythingAlteredFailsVerification) {
  auto flipped = installer_;
  // Index 3 is the "b" of "#!/bin/sh", which becomes "c"; the length does not change.
  flipped[3] ^= 0x01;
  const std::string good = key_->sign_text(installer_);
  std::string tampered_comment = good;
  // Replaces the 11 characters of the default trusted comment's start with a text of equal length.
  // The signature over the data still fits, so the refusal has to come from the global signature,
  // which covers the trusted comment as well. If the default comment changed, find would miss and
  // replace would throw.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string signature;
    std::string key;
  };
  const Case cases[] = {
      {"a flipped byte (prehashed)", flipped, key_->sign(installer_), key_->public_key_base64()},
      {"a flipped byte (legacy)", flipped, key_->sign(installer_, true), key_->public_key_base64()},
      {"another key's signature", installer_, other_->sign(installer_), key_->public_key_base64()},
      {"a tampered trusted comment", installer_, base64(tampered_comment), key_->public_key_base64()},
  };
  for (const auto& c : cases) {
    auto checked = verify_installer_signature(c.data, c.signature, c.key);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().kind, UpdateError::SignatureInvalid) << c.name << ": " << checked.error().text();
  }
}

TEST_F(Minisign, MalformedTextsAnswerTheirOwnKind) {
  const std::string good = key_->sign_text(installer_);
  // Gives line n, counted from 0, without its line break: for n = 1 the loop steps past one break
  // and the cut ends at the next. A minisign signature file has four lines (untrusted comment,
  // signature, trusted comment, global signature), so n must stay within 0 to 3.
  auto line = [&](int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  const std::string pub = key_->public_key_base64();
  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    UpdateError kind;
  };
  // Each row spoils one part and leaves the others valid. "Xy" and 72 filler bytes make 74, the
  // length of a real signature line (2 for the algorithm, 8 for the key id, 64 for the signature),
  // so that row fails on the algorithm and not on the length. The line cut to 40 characters holds
  // only 30 bytes.
  const Case cases[] = {
      {"vertical tab in the signature", key_->sign(installer_) + "\v", pub, UpdateError::Base64Invalid},
      {"signature is no UTF-8", base64("\xff\xfe"), pub, UpdateError::SignatureTextNotUtf8},
      {"signature without its lines", base64("untrusted comment: x\n"), pub, UpdateError::SignatureUnreadable},
      {"signature line cut short",
       base64(line(0) + "\n" + line(1).substr(0, 40) + "\n" + line(2) + "\n" + line(3) + "\n"), pub,
       UpdateError::SignatureUnreadable},
      {"unknown algorithm",
       base64(line(0) + "\n" + base64("Xy" + std::string(72, 'a')) + "\n" + line(2) + "\n" + line(3) + "\n"), pub,
       UpdateError::SignatureUnreadable},
      {"no trusted comment", base64(line(0) + "\n" + line(1) + "\ncomment: x\n" + line(3) + "\n"), pub,
       UpdateError::SignatureUnreadable},
      {"global signature cut short", base64(line(0) + "\n" + line(1) + "\n" + line(2) + "\nAAAA\n"), pub,
       UpdateError::SignatureUnreadable},
      {"public key not base64", key_->sign(installer_), "###", UpdateError::Base64Invalid},
      {"public key of one line", key_->sign(installer_), base64("untrusted comment: k\n"),
       UpdateError::PublicKeyUnreadable},
      {"signature given as the key", key_->sign(installer_), key_->sign(installer_), UpdateError::PublicKeyUnreadable},
  };
  for (const auto& c : cases) {
    auto checked = verify_installer_signature(installer_, c.signature, c.key);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().kind, c.kind) << c.name << ": " << checked.error().text();
  }
}

TEST(SignatureText, BlanksLineBreaksAndPaddingAnywhereAreSkipped) {
  const std::string plain = base64("untrusted comment: signature\n");
  std::string spread;
  // Puts a line break after indexes 0, 3, 6 and so on, and a blank, "=", tab and form feed after
  // 0, 5, 10 and so on. Padding signs thus stand in the middle of the text, and the call below
  // adds two in front.
  for (size_t i = 0; i < plain.size(); ++i) {
    spread += plain[i];
    if (i % 3 == 0) spread += "\r\n";
    if (i % 5 == 0) spread += " =\t\f";
  }
  auto a = decode_signature_text(plain);
  auto b = decode_signature_text("==" + spread);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*a, "untrusted comment: signature\n");
  EXPECT_EQ(*b, *a);
}

TEST(SignatureText, DecodingTable) {
  // A row with a decoded text must succeed and its kind is ignored; a row without one must fail
  // with that kind.
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
    UpdateError kind = UpdateError::Base64Invalid;
  };
  // "TQ" carries 12 bits, 010011 010000: the first eight are "M" and the last four are dropped.
  // The "X" in "TWFuX" adds six bits, too few for another byte. "/w==" is proper Base64 for the
  // byte 0xFF, which is no UTF-8, so it answers a different kind.
  const Case cases[] = {
      {"", ""},
      {"TQ", "M"},  // no padding needed
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"TWFuX", "Man"},  // left-over bits are dropped
      {"TW\vFu", std::nullopt},
      {"TW-Fu", std::nullopt},  // the URL alphabet is not the standard one
      {"/w==", std::nullopt, UpdateError::SignatureTextNotUtf8},
  };
  for (const auto& c : cases) {
    auto got = decode_signature_text(c.text);
    if (c.decoded) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.decoded) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().kind, c.kind) << c.text;
    }
  }
}

TEST(InstallerDigest, IsLowerCaseHexSha256) {
  // These are the well-known SHA-256 values of "abc" and of no bytes at all.
  EXPECT_EQ(installer_digest(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(installer_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  InstallerDigest in_pieces;  // as a download takes it, chunk by chunk
  in_pieces.add(bytes_of("a"));
  // An empty piece must leave the state as it is, so "a", nothing and "bc" give the same digest as
  // "abc" in one go.
  in_pieces.add({});
  in_pieces.add(bytes_of("bc"));
  EXPECT_EQ(in_pieces.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
