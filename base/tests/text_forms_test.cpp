// Base64, PEM text, ASCII trimming and Unicode white space, each against an independent source: the vectors of RFC 4648
// and what OpenSSL writes and reads.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii_space.h"
#include "base/base64.h"
#include "base/pem.h"
#include "base/unicode_space.h"

namespace {

// Small helpers build byte strings and drive OpenSSL's PEM writer and reader, and the tests
// compare the results of the base functions with those or with fixed tables. Table rows run
// through one loop per table, and the checks in it stream the input, so a failure names its row.
// Where a decoder or reader returns a result that may hold no value, an ASSERT comes before the
// dereference and ends the test on failure. The tests share no mutable state and can run in any
// order.
std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Bytes that run through every value, so each Base64 digit turns up.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> out(size);
  // Since 97 is odd, the low byte repeats only after 256 steps: 13, 110, 207, then 304 wraps to
  // 48. Sizes below 256 therefore hold no byte twice, and the 1000 bytes of the PEM test hold
  // every value.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 97 + 13);
  return out;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// OpenSSL's PEM text of the block, its line feeds turned into CR LF.
std::string openssl_pem(const char* label, const char* header, const std::vector<uint8_t>& contents) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The count of Base64 bytes written: 0 for empty contents, else 0 only on failure.
  const int written = PEM_write_bio(bio.get(), label, header, contents.data(), static_cast<long>(contents.size()));
  EXPECT_TRUE(written > 0 || contents.empty());
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text has to be copied out before the BIO
  // is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  std::string out;
  for (char c : std::string_view(data, static_cast<size_t>(size))) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Holds copies, so a result outlives the buffers that OpenSSL allocated for it.
struct ReadBack {
  std::string label;
  std::string header;
  std::vector<uint8_t> contents;
};

// What OpenSSL reads from PEM text; none when it refuses it.
std::optional<ReadBack> openssl_read(const std::string& text) {
  // This BIO reads the caller's text in place without copying it, so the text must outlive the
  // BIO.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &size) != 1) return std::nullopt;
  // The contents may hold zero bytes, so they are copied by size, while the label and header are C
  // strings. The copies come before the three frees, which release the buffers PEM_read_bio
  // allocated.
  ReadBack out{name, header, std::vector<uint8_t>(data, data + size)};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base::base64_encode(bytes_of(plain)), encoded) << plain;
    for (auto reading : {base::Base64Reading::Strict, base::Base64Reading::Lenient}) {
      auto decoded = base::base64_decode(encoded, reading);
      ASSERT_TRUE(decoded.has_value()) << encoded;
      EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
    }
  }
}

TEST(Base64, EncodesAsOpenSslDoesAndReadsItBack) {
  // The sizes cover each remainder modulo 3, so no, one and two padding characters all occur. 70
  // bytes give 96 characters, more than a 64-character PEM line; EVP_EncodeBlock adds no line
  // feeds, so base64_encode must not either.
  for (size_t size = 0; size <= 70; ++size) {
    const auto bytes = pattern(size);
    // Every started group of 3 bytes takes 4 characters, and EVP_EncodeBlock also writes a closing
    // zero byte. For 4 bytes that is 4 * 2 + 1 = 9.
    std::string theirs(4 * ((size + 2) / 3) + 1, '\0');
    // The returned count leaves out the zero byte, so this resize cuts it off before the
    // comparison.
    theirs.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()), bytes.data(), static_cast<int>(size))));
    EXPECT_EQ(base::base64_encode(bytes), theirs) << size;
    EXPECT_EQ(base::base64_decode(theirs).value(), bytes) << size;
  }
}

TEST(Base64, StrictReadingRefusesWhatIsNotCanonicalInShape) {
  // The rows also fix which error wins. "Zm9v\nYmFy" has 9 characters and fails on length before
  // its line feed counts, while "Zm9v Zg=" has 8, passes that check and fails on the blank.
  // Padding is accepted only at the very end, so "Zg==Zg==" is refused although both halves are
  // valid.
  const std::pair<std::string_view, base::Base64Error> cases[] = {
      {"Zg=", base::Base64Error::Length},        {"Zm9vY", base::Base64Error::Length},
      {"Zm9v\nYmFy", base::Base64Error::Length}, {"Z===", base::Base64Error::Padding},
      {"====", base::Base64Error::Padding},      {"Zg=a", base::Base64Error::Padding},
      {"Zg==Zg==", base::Base64Error::Padding},  {"Zm9v Zg=", base::Base64Error::Character},
      {"Zm-v", base::Base64Error::Character},    {"Zm9\xC3", base::Base64Error::Character},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = base::base64_decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
  EXPECT_EQ(error_text(base::Base64Error::Padding), "invalid base64 padding");
}

TEST(Base64, LenientReadingSkipsLineBreaksBlanksAndPadding) {
  // Digits left over at the end yield only their whole bytes. "Zm9vYg" is 36 bits, so 4 bytes and
  // 4 bits dropped; "Z" is 6 bits and gives empty output, not an error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"}, {" Z g = = ", "f"}, {"Zm9vYg", "foob"},
      {"=Zm=8\t\f", "fo"},          {"Z", ""},          {"Zm9vY", "foo"},
  };
  for (const auto& [text, plain] : cases) {
    auto decoded = base::base64_decode(text, base::Base64Reading::Lenient);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes_of(plain)) << text;
  }
  // Being lenient has limits: tab and form feed are skipped but vertical tab is not, and "-" from
  // the URL alphabet stays an error, as does a byte above 0x7F.
  for (std::string_view bad : {"TW\vFu", "Zm9v-", "Zm9v\x80"}) {
    auto decoded = base::base64_decode(bad, base::Base64Reading::Lenient);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error(), base::Base64Error::Character) << bad;
  }
}

TEST(PemText, WritesWhatOpenSslWritesWithCrLfLines) {
  // A PEM line holds 64 characters, which is 48 bytes. 47, 48 and 49 lie around the first line's
  // end, 96 fills two lines exactly and must not add an empty third, and 0 to 3 vary the padding.
  for (size_t size : {0, 1, 2, 3, 47, 48, 49, 96, 1000}) {
    const auto contents = pattern(size);
    const std::string ours = base::pem_text("CERTIFICATE", {}, contents);
    EXPECT_EQ(ours, openssl_pem("CERTIFICATE", "", contents)) << size;
    if (contents.empty()) continue;  // OpenSSL reads no block without data
    auto back = openssl_read(ours);
    ASSERT_TRUE(back.has_value()) << size;
    EXPECT_EQ(back->label, "CERTIFICATE");
    EXPECT_EQ(back->header, "");
    EXPECT_EQ(back->contents, contents) << size;
  }
}

TEST(PemText, HeaderLinesAreTrimmedAndEndWithAnEmptyLine) {
  // Only the outer blanks go; the space after each colon must survive.
  const std::vector<std::string> headers = {"  Proc-Type: 4,ENCRYPTED\t", "DEK-Info: AES-128-CBC,00 "};
  const auto contents = bytes_of("Man");
  const std::string ours = base::pem_text("P", headers, contents);
  EXPECT_EQ(
      ours,
      "-----BEGIN P-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,00\r\n\r\nTWFu\r\n-----END P-----\r\n");
  // OpenSSL takes the headers as one string in which each line brings its own line feed, and adds
  // the empty line itself.
  EXPECT_EQ(ours, openssl_pem("P", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n", contents));
}

TEST(TrimAscii, RemovesTheSixAsciiSpacesAtBothEndsOnly) {
  // 0x1F and 0x0E lie just outside the trimmed values 0x20 and 0x09 to 0x0D. The row with zero
  // bytes gives its length, since a view made from the bare literal would end at the first zero
  // and be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\t a b \r\n", "a b"},
      {"x", "x"},
      {"\v0\f", "0"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
      {"\x1Fx\x0E", "\x1Fx\x0E"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(base::trim_ascii(text), trimmed) << text;
}

// Every code point in UTF-8 against the White_Space list of the Unicode Character Database
// (PropList.txt): exactly those 25 are blank, and a cut or damaged sequence is not.
TEST(UnicodeSpace, ExactlyTheWhiteSpaceCodePointsAreBlank) {
  const std::vector<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Encodes here, apart from the code under test. The limits are the first code points that need
  // two, three and four bytes: U+00A0 becomes C2 A0, and U+3000 becomes E3 80 80.
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid UTF-8 form, so there is nothing to ask about them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(c);
    const bool listed = std::find(white_space.begin(), white_space.end(), c) != white_space.end();
    if (base::is_unicode_blank(text) != listed) {
      ADD_FAILURE() << std::hex << static_cast<uint32_t>(c);
    }
    if (listed) {
      // The length is in bytes and must stop at the "x": 1 for U+0020, 2 for U+00A0, 3 for U+3000.
      EXPECT_EQ(base::unicode_space_length(text + "x"), text.size());
    }
  }
  // Empty text counts as blank, and so does a mix of white space of different encoded lengths.
  for (std::string_view text : {"", " \u3000\u00a0\u2003\n", "\u2028\u2029\u0085 "}) {
    EXPECT_TRUE(base::is_unicode_blank(text)) << text;
  }
  // E3 80, C2 and E2 80 are the beginnings of listed characters with the last byte missing. U+200B
  // follows directly on the listed U+200A but is not white space.
  for (std::string_view text : {std::string_view("\u3000x"), std::string_view("\xE3\x80"), std::string_view("\xC2"),
                                std::string_view("\xE2\x80"), std::string_view("\0", 1), std::string_view("\u200B")}) {
    EXPECT_FALSE(base::is_unicode_blank(text)) << text;  // the cut ones must not read past the end either
  }
}

}  // namespace
