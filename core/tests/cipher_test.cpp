/*
 * Runs the core's cipher calls in GCM, ECB and CBC modes against published answers and against
 * messages sealed directly with OpenSSL, then checks that growing a buffer keeps its content. A
 * cipher context carries state between calls: it is keyed by its first message and keeps that key
 * until a call passes the reset flag. In CBC mode it also keeps the chain. The order of calls on
 * one context is therefore part of what is tested, and so are the calls that must be refused in
 * between. The tests share constant vectors but no contexts: each creates its own and destroys
 * them at the end.
 */
#include "queue_buffer_cipher.h"
#include "test_support.h"

#include <base/hex.h>
#include <openssl/evp.h>

#include <span>
#include <string>
#include <vector>

namespace {

// The parse result is unwrapped with no check here, so the literals must be well-formed hex with
// two digits per byte.
std::vector<uint8_t> hex(const std::string& text) {
  return base::from_hex(text).value();
}

// Takes the int length that the cipher calls report. A negative one would turn into a huge span,
// so callers assert that the call succeeded before they format its output. The expected literals
// are lower case and are compared as text.
std::string to_hex(const uint8_t* data, int length) {
  return base::to_hex(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

// All fields but the name are hex text, and the lengths given to the cipher follow from it: an IV
// of 24 digits is passed as 12 bytes, one of 32 digits as 16.
struct GcmVector {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
  const char* tag;
};

// NIST GCM test cases 1-3 (96-bit IV, no additional data), and a 128-bit IV case as the input
// stream uses, cross-checked with an independent implementation.
const GcmVector gcm_vectors[] = {
    {"nist1", "00000000000000000000000000000000", "000000000000000000000000", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"nist2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"nist3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973"
     "d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"iv128", "feffe9928665731c6d6a8f9467308308", "000102030405060708090a0b0c0d0e0f",
     "d9313225f88406e5a55909c5aff5269a86a7a953", "9333269f7190747c0c40f4e68b264bccb425eb7f",
     "0bbe91a0a3208dafb98e7d47c37d4129"},
};

// Separate contexts seal and open, so decryption cannot lean on state that encryption left behind.
TEST(Cipher, GcmMatchesKnownAnswersBothWays) {
  CORE_CIPHER_CONTEXT* enc = core_cipher_create();
  CORE_CIPHER_CONTEXT* dec = core_cipher_create();
  ASSERT_NE(nullptr, enc);
  ASSERT_NE(nullptr, dec);
  for (const auto& v : gcm_vectors) {
    auto key = hex(v.key), iv = hex(v.iv), plain = hex(v.plain);
    // The 16 spare bytes keep both buffers non-empty, with a valid data pointer, whatever the
    // plaintext's length.
    std::vector<uint8_t> out(plain.size() + 16), tag(16), back(plain.size() + 16);
    int outLength = -1;
    // A new key for every vector: flag 0x1.
    ASSERT_TRUE(core_cipher_encrypt(enc, CORE_CIPHER_AES_GCM, CORE_CIPHER_FLAG_RESET, key.data(), 16, iv.data(),
                                    static_cast<int>(iv.size()), tag.data(), 16, plain.data(),
                                    static_cast<int>(plain.size()), out.data(), &outLength))
        << v.name;
    EXPECT_EQ(v.cipher, to_hex(out.data(), outLength)) << v.name;
    EXPECT_EQ(v.tag, to_hex(tag.data(), 16)) << v.name;
    int backLength = -1;
    // When decrypting, the tag is an input. The one just computed is passed, not the vector's, so
    // this checks the round trip while the two comparisons above check the known answer.
    ASSERT_TRUE(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, CORE_CIPHER_FLAG_RESET, key.data(), 16, iv.data(),
                                    static_cast<int>(iv.size()), tag.data(), 16, out.data(), outLength, back.data(),
                                    &backLength))
        << v.name;
    EXPECT_EQ(v.plain, to_hex(back.data(), backLength)) << v.name;
  }
  core_cipher_destroy(enc);
  core_cipher_destroy(dec);
  // Destroying a null context has to be harmless; the test passes this step by not crashing.
  core_cipher_destroy(nullptr);
}

TEST(Cipher, GcmKeepsKeyAcrossMessagesAndRefusesWrongTag) {
  auto key = hex("feffe9928665731c6d6a8f9467308308");
  auto iv = hex("cafebabefacedbaddecaf888");
  auto plain =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0d"
          "e657ba637b391aafd255");
  CORE_CIPHER_CONTEXT* enc = core_cipher_create();
  CORE_CIPHER_CONTEXT* dec = core_cipher_create();
  std::vector<uint8_t> out(64), tag(16), back(64);
  int n = 0;
  // Used twice: its first 12 bytes are the first message's IV, and the whole is the key argument
  // of the second call, where it must have no effect.
  auto zero = hex("00000000000000000000000000000000");
  // First message keys the context; the second only loads a new IV (flags 0) and must still
  // use the first key.
  ASSERT_TRUE(core_cipher_encrypt(enc, CORE_CIPHER_AES_GCM, 0, key.data(), 16, zero.data(), 12, tag.data(), 16,
                                  plain.data(), 16, out.data(), &n));
  ASSERT_TRUE(core_cipher_encrypt(enc, CORE_CIPHER_AES_GCM, 0, zero.data(), 16, iv.data(), 12, tag.data(), 16,
                                  plain.data(), 64, out.data(), &n));
  // This is the tag of vector nist3, which has the same key, IV and plaintext. It comes out only
  // if the second call kept the first key and took the new IV.
  EXPECT_EQ("4d5c2af327cd64a62cf35abd2ba6fab4", to_hex(tag.data(), 16));

  // A fresh context is keyed by its first message even with flags 0, so no reset is needed here.
  ASSERT_TRUE(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, 0, key.data(), 16, iv.data(), 12, tag.data(), 16,
                                  out.data(), 64, back.data(), &n));
  // One flipped bit must be enough for a refusal. The same XOR later puts the tag back, so each
  // refused call has exactly one cause.
  tag[0] ^= 1;
  EXPECT_FALSE(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, 0, key.data(), 16, iv.data(), 12, tag.data(), 16,
                                   out.data(), 64, back.data(), &n));
  tag[0] ^= 1;
  // The tag is correct again here; GCM authenticates the ciphertext, so a changed ciphertext byte
  // must be refused as well.
  out[5] ^= 0x80;
  EXPECT_FALSE(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, 0, key.data(), 16, iv.data(), 12, tag.data(), 16,
                                   out.data(), 64, back.data(), &n));
  out[5] ^= 0x80;
  // After a refused message the context still opens a good one.
  EXPECT_TRUE(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, 0, key.data(), 16, iv.data(), 12, tag.data(), 16,
                                  out.data(), 64, back.data(), &n));
  EXPECT_EQ(0, memcmp(back.data(), plain.data(), 64));
  core_cipher_destroy(enc);
  core_cipher_destroy(dec);
}

// NIST SP 800-38A F.1.1 and F.2.1 (AES-128, first two blocks).
const char* sp_key = "2b7e151628aed2a6abf7158809cf4f3c";
const char* sp_plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";
const char* sp_ecb = "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf";
// Differs from the ECB answer from the first block on: CBC XORs the IV into the first plaintext
// block and the first ciphertext block into the second.
const char* sp_cbc = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
const char* sp_iv = "000102030405060708090a0b0c0d0e0f";

TEST(Cipher, EcbMatchesKnownAnswers) {
  auto key = hex(sp_key), plain = hex(sp_plain);
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  std::vector<uint8_t> out(48), back(48);
  int n = 0;
  // ECB uses neither IV nor tag, so both are null with length 0.
  ASSERT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_ECB, 0, key.data(), 16, nullptr, 0, nullptr, 0, plain.data(), 32,
                                  out.data(), &n));
  EXPECT_EQ(sp_ecb, to_hex(out.data(), n));
  // FIPS-197 C.1.
  auto k2 = hex("000102030405060708090a0b0c0d0e0f"), p2 = hex("00112233445566778899aabbccddeeff");
  // The context still holds the first key; without the reset flag the new key would be ignored and
  // the answer below would not match.
  ASSERT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_ECB, CORE_CIPHER_FLAG_RESET, k2.data(), 16, nullptr, 0, nullptr, 0,
                                  p2.data(), 16, out.data(), &n));
  EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", to_hex(out.data(), n));
  CORE_CIPHER_CONTEXT* d = core_cipher_create();
  auto ct = hex(sp_ecb);
  ASSERT_TRUE(core_cipher_decrypt(d, CORE_CIPHER_AES_ECB, 0, key.data(), 16, nullptr, 0, nullptr, 0, ct.data(), 32,
                                  back.data(), &n));
  EXPECT_EQ(sp_plain, to_hex(back.data(), n));
  uint8_t partial[20] = {};
  // 20 bytes are one block and 4 bytes over. With no padding flag the call must fail rather than
  // fill up the block.
  EXPECT_FALSE(core_cipher_encrypt(c, CORE_CIPHER_AES_ECB, 0, key.data(), 16, nullptr, 0, nullptr, 0, partial, 20,
                                   out.data(), &n));
  core_cipher_destroy(c);
  core_cipher_destroy(d);
}

TEST(Cipher, CbcChainsAcrossMessagesAndRestartsOnNewIv) {
  auto key = hex(sp_key), iv = hex(sp_iv), plain = hex(sp_plain);
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  std::vector<uint8_t> out(64);
  int n = 0;
  // Two one-block messages without flags chain like one two-block message.
  ASSERT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_CBC, 0, key.data(), 16, iv.data(), 16, nullptr, 0, plain.data(),
                                  16, out.data(), &n));
  EXPECT_EQ(16, n);
  // The original IV is passed again but must be ignored: the chain goes on from the first
  // ciphertext block. This differs from GCM, where a call with flags 0 loads the IV it is given.
  ASSERT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_CBC, 0, key.data(), 16, iv.data(), 16, nullptr, 0,
                                  plain.data() + 16, 16, out.data() + 16, &n));
  EXPECT_EQ(sp_cbc, to_hex(out.data(), 32));
  // Flag 0x1 restarts the chain from the given IV.
  ASSERT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET, key.data(), 16, iv.data(), 16,
                                  nullptr, 0, plain.data(), 32, out.data(), &n));
  EXPECT_EQ(sp_cbc, to_hex(out.data(), n));
  core_cipher_destroy(c);
}

TEST(Cipher, CbcPaddingAndFinishedMessagesRoundTrip) {
  auto key = hex(sp_key), iv = hex(sp_iv);
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  // Larger than the 20 bytes of message and writable, because the padding flag makes the cipher
  // write the pad into the caller's input buffer.
  uint8_t input[48] = {};
  for (int i = 0; i < 20; ++i) input[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(64);
  int n = 0;
  ASSERT_TRUE(core_cipher_encrypt(c, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_PAD, key.data(), 16, iv.data(), 16, nullptr,
                                  0, input, 20, out.data(), &n));
  EXPECT_EQ(32, n);
  // The pad fills bytes 20 to 31 of the input, and each holds the pad's length, 32 - 20 = 12. A
  // caller must leave room up to the next block boundary.
  for (int i = 20; i < 32; ++i) EXPECT_EQ(12, input[i]) << i;
  // With this flag a message that already ends on a block boundary gets no extra block: 32 bytes
  // stay 32, where standard PKCS#7 padding would give 48. A new context keeps the first message's
  // chain out of it.
  uint8_t aligned[32] = {};
  CORE_CIPHER_CONTEXT* c2 = core_cipher_create();
  ASSERT_TRUE(core_cipher_encrypt(c2, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_PAD, key.data(), 16, iv.data(), 16, nullptr,
                                  0, aligned, 32, out.data(), &n));
  EXPECT_EQ(32, n);

  // Finished messages (as audio packets are) carry standard block padding and open again.
  const char* text = "an audio packet of 27 bytes";
  CORE_CIPHER_CONTEXT* enc = core_cipher_create();
  CORE_CIPHER_CONTEXT* dec = core_cipher_create();
  // The second round reuses both contexts, which shows that a finished message leaves them usable
  // after a reset.
  for (int round = 0; round < 2; ++round) {
    uint8_t in[64] = {};
    memcpy(in, text, 27);
    int encLength = 0, decLength = 0;
    uint8_t back[64];
    ASSERT_TRUE(core_cipher_encrypt(enc, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH,
                                    key.data(), 16, iv.data(), 16, nullptr, 0, in, 27, out.data(), &encLength));
    // 27 bytes take 5 bytes of pad to reach 32; decryption strips them and reports 27 again.
    EXPECT_EQ(32, encLength);
    ASSERT_TRUE(core_cipher_decrypt(dec, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH,
                                    key.data(), 16, iv.data(), 16, nullptr, 0, out.data(), encLength, back,
                                    &decLength));
    ASSERT_EQ(27, decLength);
    EXPECT_EQ(0, memcmp(back, text, 27));
  }
  uint8_t dummy[16] = {};
  // An algorithm number that is not a supported mode must be refused, even on a context that has
  // worked before.
  EXPECT_FALSE(core_cipher_encrypt(enc, 9, 0, key.data(), 16, iv.data(), 16, nullptr, 0, dummy, 16, out.data(), &n));
  core_cipher_destroy(c);
  core_cipher_destroy(c2);
  core_cipher_destroy(enc);
  core_cipher_destroy(dec);
}

// An audio stream's packets through one context, keyed once, each with its own IV: every one
// opens to what OpenSSL sealed, and a broken packet costs only itself.
TEST(Cipher, CbcStreamOfFinishedMessagesMatchesOpenSsl) {
  const uint8_t key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                           0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
  EVP_CIPHER_CTX* host = EVP_CIPHER_CTX_new();
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    // Lengths run from 0 to 149, twice over, so every remainder modulo 16 occurs, including whole
    // blocks, where the pad is a full block of its own.
    std::vector<uint8_t> plain(static_cast<size_t>(i % 150));
    for (size_t j = 0; j < plain.size(); ++j) plain[j] = static_cast<uint8_t>(i * 7 + j);
    uint8_t iv[16] = {};
    iv[0] = 0x12;
    // The packet number goes into two bytes so that IVs do not repeat after 256 packets: packet
    // 299 gives 1 and 43.
    iv[2] = static_cast<uint8_t>(i >> 8);
    iv[3] = static_cast<uint8_t>(i);
    std::vector<uint8_t> sealed(plain.size() + 16);
    int n = 0, f = 0;
    ASSERT_EQ(1, EVP_EncryptInit_ex(host, EVP_aes_128_cbc(), nullptr, key, iv));
    ASSERT_EQ(1, EVP_EncryptUpdate(host, sealed.data(), &n, plain.data(), static_cast<int>(plain.size())));
    ASSERT_EQ(1, EVP_EncryptFinal_ex(host, sealed.data() + n, &f));
    // Update returns the whole blocks and final the padded last one: 20 plain bytes give 16 + 16 =
    // 32.
    sealed.resize(static_cast<size_t>(n + f));
    // Packets 25, 75, 125 and so on up to 275 are broken; the good packet after each shows that
    // the shared context recovers.
    const bool broken = i % 50 == 25;
    if (broken) sealed.pop_back();  // no longer whole blocks
    std::vector<uint8_t> out(sealed.size() + 16);
    int length = -1;
    bool ok = core_cipher_decrypt(c, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH, key, 16, iv,
                                  16, nullptr, 0, sealed.data(), static_cast<int>(sealed.size()), out.data(), &length);
    if (broken) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    out.resize(static_cast<size_t>(length));
    EXPECT_EQ(plain, out);
  }
  core_cipher_destroy(c);
  EVP_CIPHER_CTX_free(host);
}

// Padding is checked as OpenSSL checks it: a message whose last block does not end in a valid
// pad is refused, and the context opens the next good message.
TEST(Cipher, CbcFinishedMessageWithBrokenPaddingIsRefusedAndTheNextOpens) {
  const uint8_t key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                           0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
  const uint8_t iv[16] = {0x12, 0, 0, 7};
  // Sealed without padding by OpenSSL, so that the last block's end is ours to choose.
  auto seal_raw = [&](std::vector<uint8_t> plain) {
    EVP_CIPHER_CTX* host = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> sealed(plain.size() + 16);
    int n = 0, f = 0;
    EVP_EncryptInit_ex(host, EVP_aes_128_cbc(), nullptr, key, iv);
    // Padding is turned off after the cipher has been set. From then on OpenSSL accepts only whole
    // blocks, so the plaintext length must be a multiple of 16; the cases use 32.
    EVP_CIPHER_CTX_set_padding(host, 0);
    EVP_EncryptUpdate(host, sealed.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(host, sealed.data() + n, &f);
    EVP_CIPHER_CTX_free(host);
    sealed.resize(static_cast<size_t>(n + f));
    return sealed;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // the last bytes of a 32-byte plaintext
    int opened;                 // the plaintext's length, -1 when refused
  };
  // The last byte states the pad length and every pad byte must repeat it: {1} leaves 31 bytes,
  // sixteen 16s leave 16, and {3, 2, 3} fails because its middle byte is not 3. The order matters,
  // since the last case must open on a context that has just refused three messages.
  const Case cases[] = {
      {"one byte of pad", {1}, 31},
      {"a whole block of pad", std::vector<uint8_t>(16, 16), 16},
      {"pad of zero", {0}, -1},
      {"pad longer than a block", {17}, -1},
      {"pad bytes that differ", {3, 2, 3}, -1},
      {"a good message after the refused ones", {2, 2}, 30},
  };
  CORE_CIPHER_CONTEXT* c = core_cipher_create();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The filler 0xA5 is 165, far above the largest valid pad of 16, so the tail alone decides
    // whether a message opens.
    std::vector<uint8_t> plain(32, 0xA5);
    std::copy(t.tail.begin(), t.tail.end(), plain.end() - static_cast<std::ptrdiff_t>(t.tail.size()));
    const std::vector<uint8_t> sealed = seal_raw(plain);
    uint8_t out[48];
    int length = -1;
    const bool ok =
        core_cipher_decrypt(c, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH, key, 16, iv, 16,
                            nullptr, 0, sealed.data(), static_cast<int>(sealed.size()), out, &length);
    if (t.opened < 0) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(t.opened, length);
    EXPECT_EQ(0, memcmp(out, plain.data(), static_cast<size_t>(length)));
  }
  const uint8_t none[16] = {};
  uint8_t out[16];
  int length = -1;
  // A finished message has at least one block, since even an empty plaintext gets a full block of
  // pad; zero bytes of ciphertext must therefore be refused.
  EXPECT_FALSE(core_cipher_decrypt(c, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH, key, 16,
                                   iv, 16, nullptr, 0, none, 0, out, &length))
      << "an empty message opened";
  core_cipher_destroy(c);
}

TEST(GrowBuffer, GrowsKeepingContent) {
  // The closing zero is part of the content to be kept: it ends the string for the comparison
  // after the buffer has grown from 4 to 65536 bytes.
  std::vector<uint8_t> buffer{'a', 'b', 'c', 0};
  ASSERT_TRUE(core_grow_buffer(buffer, 1 << 16));
  ASSERT_EQ(buffer.size(), 1u << 16);
  EXPECT_STREQ("abc", reinterpret_cast<const char*>(buffer.data()));
}

}  // namespace
