/*
 * Checks RTSP message text and the encrypted framing around it on plain strings and byte vectors,
 * with no socket. The message tests feed requests to parse_rtsp_request and compare the text that
 * serialize_reply writes. The crypt tests seal a message with rtsp_seal, look into the 24 byte
 * header before the ciphertext, and open the frame again with rtsp_open, which needs the same key
 * and direction. Damaged copies of one good frame then show which error each kind of damage gives.
 */
#include <gtest/gtest.h>

#include "rtsp_crypt.h"
#include "rtsp_message.h"

namespace standin {
namespace {

TEST(RtspMessage, ReadsRequestsAsTheClientWritesThem) {
  std::string options =
      "OPTIONS rtsp://127.0.0.1:48010 RTSP/1.0\r\nCSeq: 1\r\nX-GS-ClientVersion: 14\r\nHost: 127.0.0.1\r\n\r\n";
  RtspParseResult r = parse_rtsp_request(options);
  ASSERT_EQ(r.status, RtspParse::Complete);
  EXPECT_EQ(r.request.method, "OPTIONS");
  EXPECT_EQ(r.request.target, "rtsp://127.0.0.1:48010");
  // Found as "cseq" here and as "CSeq" below: the lookup ignores the case of header names.
  ASSERT_TRUE(r.request.header("cseq"));
  EXPECT_EQ(*r.request.header("CSeq"), "1");
  EXPECT_EQ(r.consumed, options.size());

  std::string body = "v=0\r\na=x:1 \r\n";
  std::string announce =
      "ANNOUNCE streamid=control/13/0 RTSP/1.0\r\nCSeq: 6\r\nContent-length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // Every prefix short of the whole body is incomplete, never malformed.
  for (size_t cut = 1; cut < announce.size(); ++cut)
    EXPECT_EQ(parse_rtsp_request(announce.substr(0, cut)).status, RtspParse::Incomplete) << cut;
  r = parse_rtsp_request(announce);
  ASSERT_EQ(r.status, RtspParse::Complete);
  EXPECT_EQ(r.request.body, body);

  // In all three the closing blank line has arrived, so more bytes could not mend them: a wrong
  // version, a request line without target and version, a header without a colon.
  EXPECT_EQ(parse_rtsp_request("OPTIONS / RTSP/1.1\r\nCSeq: 1\r\n\r\n").status, RtspParse::Malformed);
  EXPECT_EQ(parse_rtsp_request("OPTIONS\r\nCSeq: 1\r\n\r\n").status, RtspParse::Malformed);
  EXPECT_EQ(parse_rtsp_request("PLAY / RTSP/1.0\r\nno colon here\r\n\r\n").status, RtspParse::Malformed);
  // Only the blank right after the colon separates; a value may start with a blank of its own.
  r = parse_rtsp_request("SETUP streamid=audio RTSP/1.0\r\nTransport:  \r\n\r\n");
  ASSERT_EQ(r.status, RtspParse::Complete);
  EXPECT_EQ(*r.request.header("Transport"), " ");
}

TEST(RtspMessage, WritesRepliesTheClientCanRead) {
  RtspReply reply;
  reply.headers = {{"CSeq", "3"}, {"Session", "ABC;timeout = 90"}};
  // Status and reason are still the defaults here, which give 200 and OK.
  EXPECT_EQ(serialize_reply(reply), "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: ABC;timeout = 90\r\n\r\n");
  reply.status = 503;
  reply.reason = reason_text(503);
  reply.body = "xyz";
  // With false the text stops at the blank line although the body is set.
  EXPECT_EQ(serialize_reply(reply, false),
            "RTSP/1.0 503 Service Unavailable\r\nCSeq: 3\r\nSession: ABC;timeout = 90\r\n\r\n");
  EXPECT_EQ(serialize_reply(reply).substr(serialize_reply(reply).size() - 7), "\r\n\r\nxyz");
}

Key16 test_key() {
  Key16 k;
  for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
  return k;
}

TEST(RtspCrypt, FrameLayoutAndRoundTrip) {
  // The sequence goes into the IV with its lowest byte first, whereas the frame header below holds
  // it highest byte first.
  auto iv = rtsp_frame_iv(0x01020304, kFromClient);
  const std::array<uint8_t, 12> want = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 'C', 'R'};
  EXPECT_EQ(iv, want);
  EXPECT_EQ(rtsp_frame_iv(7, kFromHost)[10], 'H');

  const std::string msg = "OPTIONS rtsp://127.0.0.1:1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  auto sealed = rtsp_seal(test_key(), 5, kFromClient, msg);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 24 + msg.size());
  // The top bit marks an encrypted frame and the rest counts the message without the header: 48
  // bytes here, so the word is 0x80000030 and the frame is 72 bytes long.
  EXPECT_EQ(get_u32be(sealed->data(), sealed->size(), 0), 0x80000000u | msg.size());
  EXPECT_EQ(get_u32be(sealed->data(), sealed->size(), 4), 5u);
  EXPECT_EQ(rtsp_frame_total(sealed->data()), sealed->size());
  EXPECT_NE(std::string(sealed->begin() + 24, sealed->end()), msg);

  RtspOpened o = rtsp_open(test_key(), sealed->data(), sealed->size(), kFromClient);
  ASSERT_EQ(o.error, RtspOpenError::None);
  EXPECT_EQ(o.plain, msg);
  EXPECT_EQ(o.sequence, 5u);
  // The direction letter is part of the IV: a client message does not open as a host message.
  EXPECT_EQ(rtsp_open(test_key(), sealed->data(), sealed->size(), kFromHost).error, RtspOpenError::DecryptFailed);
}

TEST(RtspCrypt, RejectsBrokenFramesInOrder) {
  const std::string msg = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  Bytes good = *rtsp_seal(test_key(), 1, kFromHost, msg);
  struct Case {
    const char* what;
    Bytes frame;
    RtspOpenError error;
  };
  // The header is whole and announces 28 more bytes, yet TooSmall is wanted, not Partial: the
  // minimum size is checked first.
  Bytes header_only(good.begin(), good.begin() + 24);
  Bytes plain_bit = good;
  plain_bit[0] &= 0x7F;
  Bytes partial(good.begin(), good.end() - 1);
  Bytes excess = good;
  excess.push_back(0);
  Bytes tampered = good;
  // Byte 30 lies past the 24 byte header, so the length still fits and only decryption can notice
  // the change.
  tampered[30] ^= 1;
  Bytes bad_tag = good;
  // The tag starts at byte 8, after the length word and the sequence.
  bad_tag[8] ^= 0x80;
  const std::vector<Case> cases = {
      {"24 bytes", header_only, RtspOpenError::TooSmall},
      {"top bit clear", plain_bit, RtspOpenError::NotEncrypted},
      {"one byte short", partial, RtspOpenError::Partial},
      {"one byte over", excess, RtspOpenError::Excess},
      {"ciphertext changed", tampered, RtspOpenError::DecryptFailed},
      {"tag changed", bad_tag, RtspOpenError::DecryptFailed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rtsp_open(test_key(), c.frame.data(), c.frame.size(), kFromHost).error, c.error) << c.what;
  Key16 other = test_key();
  other[0] ^= 1;
  EXPECT_EQ(rtsp_open(other, good.data(), good.size(), kFromHost).error, RtspOpenError::DecryptFailed);
}

}  // namespace
}  // namespace standin
