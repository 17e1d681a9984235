// The stand-in host run as a program, driven from the test over loopback the way a client would.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "audio_packetizer.h"
#include "control_codec.h"
#include "host_process.h"
#include "stream_client.h"
#include "input_decode.h"
#include "options.h"
#include "reed_solomon.h"
#include "rtsp_crypt.h"

namespace standin {
namespace {

using nlohmann::json;
using testing::announce_body;
using testing::handshake;
using testing::HostProcess;
using testing::kKeyHex;
using testing::kKeyId;
using testing::kSetupHeaders;
using testing::loopback;
using testing::parse_reply;
using testing::Reply;
using testing::RtspClient;
using testing::tcp_exchange;
using testing::test_key;
using testing::Udp;

// Stops at the first request whose problems list is not empty and prints that request into the
// test output. Each entry must have a "problems" field, since a const json may not be indexed by
// an absent key. An empty vector passes, so this alone does not prove that requests were made.
bool no_problems(const std::vector<json>& requests) {
  for (const json& r : requests)
    if (!r["problems"].empty()) {
      ADD_FAILURE() << r.dump();
      return false;
    }
  return true;
}

TEST(StandinHost, PlainRtspThenVideoWithRepairableLoss) {
  // The key and key id given here are used again below to open the audio. With 50 percent parity,
  // each video block can make up for the one data shard that the loss option takes out.
  HostProcess host({"--profile", "gfe-431", "--rikey", kKeyHex, "--rikeyid", std::to_string(kKeyId), "--frames", "4",
                    "--fps", "100", "--loss", "drop-data:1", "--fec-percent", "50", "--key-frame-bytes", "5000",
                    "--audio-loss", "2"});
  ASSERT_TRUE(host.ok()) << host.start().dump();
  EXPECT_EQ(host.start()["session_url"], "rtsp://127.0.0.1:" + std::to_string(host.port("rtsp")));
  EXPECT_FALSE(host.start().contains("rikey"));  // the test chose it

  RtspClient c{host.port("rtsp")};
  Udp video, audio;
  video.ping(host.port("video"));
  audio.ping(host.port("audio"));
  handshake(c, host, announce_body({{"x-nv-general.featureFlags", "167"}}, host.port("video")));
  // A fatal assertion inside a helper only returns from the helper, so the test has to look for it
  // here before it goes on.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(no_problems(host.events("rtsp_request")));
  auto ann = host.wait_for([](const json& j) { return j["ev"] == "announce"; });
  ASSERT_TRUE(ann);
  EXPECT_EQ((*ann)["attributes"]["x-nv-video[0].packetSize"], "1024");
  EXPECT_TRUE((*ann)["problems"].empty()) << ann->dump();
  EXPECT_EQ((*ann)["negotiated"]["audio_encrypted"], true);

  // Frame 1 arrives as a key frame; data shard 1 of each block is missing and comes back from
  // the parity.
  std::map<uint32_t, std::vector<Bytes>> frames;
  while (auto d = video.receive(1500)) frames[get_u32le(d->data(), d->size(), 16 + 4)].push_back(*d);
  // The loop above ends after 1500 ms without a datagram, so this count covers the whole stream
  // and shows that no frame was lost entirely.
  ASSERT_EQ(frames.size(), 4u);
  const std::vector<Bytes>& f1 = frames[1];
  std::map<int, std::map<int, Bytes>> blocks;  // block -> shard -> datagram
  for (const Bytes& d : f1) {
    // This little-endian word packs three values: the number of data shards in the top 10 bits,
    // the shard index in bits 12 to 21 and the parity percentage in bits 4 to 11. For example,
    // 0x01402320 means 5 data shards, shard 2 and 50 percent.
    uint32_t fec = get_u32le(d.data(), d.size(), 16 + 12);
    // The block number is two bits wide, so a frame has at most four blocks. Both maps are
    // ordered, which lets the loop below join the blocks in picture order.
    blocks[(d[16 + 11] >> 4) & 3][static_cast<int>((fec >> 12) & 0x3FF)] = d;
  }
  Bytes picture;
  for (auto& [b, shards] : blocks) {
    const Bytes& any = shards.begin()->second;
    uint32_t fec = get_u32le(any.data(), any.size(), 16 + 12);
    int data = static_cast<int>(fec >> 22), pct = static_cast<int>((fec >> 4) & 0xFF);
    // The parity count is rounded up: 5 data shards at 50 percent give (250 + 99) / 100 = 3 parity
    // shards. The code depends on both counts, so a different rounding would rebuild wrong bytes.
    int parity = (data * pct + 99) / 100;
    EXPECT_EQ(shards.count(1), 0u) << "shard 1 of block " << b << " should have been dropped";
    // Reconstruction works on shards of equal length, so each slot starts as 1040 zero bytes and
    // shorter datagrams are padded to that size. A slot that stays marked as not present is the
    // one to be rebuilt.
    std::vector<Bytes> all(data + parity, Bytes(1024 + 16, 0));
    std::vector<bool> present(data + parity, false);
    for (auto& [i, d] : shards) {
      all[i] = d;
      all[i].resize(1024 + 16, 0);
      present[i] = true;
    }
    ASSERT_TRUE(ReedSolomon::cauchy(data, parity)->reconstruct(all, present));
    // Only the data shards carry picture bytes. Each loses its first 32 bytes, and the very first
    // one 8 more, so shard 0 of block 0 gives 1000 bytes and the others 1008. The padding of the
    // last shard is then cut off as trailing zeros, which gives the exact length only if the
    // picture itself does not end in a zero byte.
    for (int i = 0; i < data; ++i)
      picture.insert(picture.end(), all[i].begin() + 32 + (b == 0 && i == 0 ? 8 : 0), all[i].end());
  }
  while (!picture.empty() && picture.back() == 0) picture.pop_back();
  auto logged = host.wait_for([](const json& j) { return j["ev"] == "video_frame" && j["frame"] == 1; });
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["key"], true);
  char fnv[16];
  // The text must match the log's form exactly: eight lower-case digits with leading zeros. With
  // "0x" and the terminator it takes 11 of the 16 bytes.
  std::snprintf(fnv, sizeof fnv, "0x%08x", fnv1a(picture.data(), picture.size()));
  EXPECT_EQ((*logged)["fnv"], fnv);
  EXPECT_EQ((*logged)["picture_bytes"], picture.size());

  // Audio: encrypted Opus, packet 2 of every block left out but present in the parity.
  std::map<uint16_t, Bytes> data_packets;
  std::map<uint16_t, std::vector<Bytes>> parity_packets;
  // The cap of 60 packets ends the loop even if the host keeps sending audio; half a second of
  // silence ends it sooner.
  for (int i = 0; i < 60; ++i) {
    auto a = audio.receive(500);
    if (!a) break;
    // The second RTP byte tells the two kinds apart: 97 is data, filed under its own sequence
    // number, and 127 is parity, filed under the sequence number of the first data packet it
    // protects.
    if ((*a)[1] == 97) data_packets[get_u16be(a->data(), a->size(), 2)] = *a;
    if ((*a)[1] == 127) parity_packets[get_u16be(a->data(), a->size(), 14)].push_back(*a);
  }
  ASSERT_FALSE(data_packets.empty());
  // Blocks start at sequence numbers divisible by 4, so the packet left out of each is the one
  // with remainder 2: 2, 6, 10 and so on.
  for (auto& [seq, d] : data_packets) EXPECT_NE(seq % 4, 2) << seq;
  uint16_t base = parity_packets.begin()->first;
  ASSERT_EQ(parity_packets[base].size(), 2u);
  ASSERT_TRUE(data_packets.count(base) && data_packets.count(base + 1) && data_packets.count(base + 3));
  std::vector<Bytes> shards;
  // The shards are the encrypted payloads without the 12-byte RTP header. The missing one gets a
  // zero-filled slot as long as its neighbour, because all shards of a block must have the same
  // length.
  for (int i = 0; i < 4; ++i)
    shards.push_back(i == 2 ? Bytes(data_packets[base].size() - 12, 0)
                            : Bytes(data_packets[base + i].begin() + 12, data_packets[base + i].end()));
  // A parity packet has 12 more header bytes after the RTP header, so its shard starts at byte 24.
  for (const Bytes& p : parity_packets[base]) shards.emplace_back(p.begin() + 24, p.end());
  // The packets were stored as they arrived, while reconstruction goes by position. Byte 12 holds
  // the parity index, so if parity 1 came first the two are exchanged.
  if (parity_packets[base][0][12] == 1) std::swap(shards[4], shards[5]);
  // Audio uses its own fixed parity rows and not the Cauchy matrix of the video; the wrong matrix
  // would rebuild garbage that fails to decrypt or compare.
  ASSERT_TRUE(
      ReedSolomon::with_rows(4, 2, audio_parity_rows())->reconstruct(shards, {true, true, false, true, true, true}));
  uint8_t iv[16] = {0};
  // The IV is the key id plus the packet's sequence number, written big-endian into the first four
  // bytes with the rest zero. A key id of 5 and sequence number 2 would give 00 00 00 07. The
  // rebuilt packet therefore needs its own number, base + 2, and not that of the block.
  uint32_t v = kKeyId + base + 2;
  for (int k = 0; k < 4; ++k) iv[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  auto opus = cbc_decrypt_padded(test_key(), iv, shards[2].data(), shards[2].size());
  ASSERT_TRUE(opus);
  EXPECT_EQ(*opus, make_opus_packet(5, static_cast<uint16_t>(base + 2), 60));

  json status = host.command("status");
  EXPECT_EQ(status["playing"], true);
  EXPECT_EQ(status["frames_sent"], 4);
  // This test never opens a control connection, so the command has nobody to go to and must report
  // that instead of succeeding.
  json no_peer = host.command("rumble 0 1 2");
  EXPECT_EQ(no_peer["ok"], false);
  EXPECT_EQ(no_peer["error"], "no control peer");
  EXPECT_EQ(host.command("bogus")["ok"], false);
  EXPECT_EQ(host.stop(), 0);
}

TEST(StandinHost, EncryptedRtspOfTheAlternativeKind) {
  HostProcess host({"--profile", "alt-431", "--rikey", kKeyHex, "--rikeyid", "1", "--no-audio", "--frames", "1"});
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.start()["session_url"], "rtspenc://127.0.0.1:" + std::to_string(host.port("rtsp")));
  RtspClient c{host.port("rtsp"), true};
  Reply d = c.send("DESCRIBE", "x", {{"Accept", "application/sdp"}});
  ASSERT_EQ(d.status, 200);
  EXPECT_NE(d.body.find("a=x-ss-general.encryptionSupported:7"), std::string::npos) << d.body;
  Reply a = c.send("SETUP", "streamid=audio/0/0", kSetupHeaders);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["X-SS-Ping-Payload"].size(), 16u);
  // The Session header may carry parameters after a semicolon; later requests send back only the
  // identifier. Without a semicolon, find gives npos and substr keeps the whole value.
  c.session = a.headers["Session"].substr(0, a.headers["Session"].find(';'));
  Reply v = c.send("SETUP", "streamid=video/0/0", kSetupHeaders);
  std::string video_payload = v.headers["X-SS-Ping-Payload"];
  EXPECT_EQ(video_payload.size(), 16u);
  Reply ctl = c.send("SETUP", "streamid=control/13/0", kSetupHeaders);
  // If the header is absent, stoul throws on the empty string and the test fails here.
  uint32_t connect_data = static_cast<uint32_t>(std::stoul(ctl.headers["X-SS-Connect-Data"]));
  EXPECT_NE(connect_data, 0u);
  ASSERT_EQ(c.send("ANNOUNCE", "streamid=control/13/0", {{"Content-type", "application/sdp"}},
                   announce_body({{"x-ss-general.encryptionEnabled", "3"}, {"x-nv-general.featureFlags", "135"}}, 1))
                .status,
            200);

  // A plain request still gets its answer, but the log says it came the wrong way.
  RtspClient plain{host.port("rtsp")};
  // The plain client takes over the counter of the encrypted one, so its request continues the
  // same numbering. The check below reads only the first problem, which has to be the one about
  // the transport.
  plain.cseq = c.cseq;
  EXPECT_EQ(plain.send("OPTIONS", "x").status, 200);
  auto wrong = host.wait_for(
      [](const json& j) { return j["ev"] == "rtsp_request" && j["transport"] == "tcp" && !j["problems"].empty(); });
  ASSERT_TRUE(wrong);
  EXPECT_NE((*wrong)["problems"][0].get<std::string>().find("tcp-encrypted was expected"), std::string::npos);
  // A frame under another key is dropped without an answer.
  Key16 other = test_key();
  // One flipped key bit is enough for the authentication tag not to match, so the host cannot read
  // the request and has nothing to answer.
  other[0] ^= 1;
  Bytes bad = *rtsp_seal(other, 99, kFromClient, "OPTIONS x RTSP/1.0\r\nCSeq: 9\r\n\r\n");
  EXPECT_EQ(tcp_exchange(host.port("rtsp"), std::string(bad.begin(), bad.end())), "");
  EXPECT_TRUE(host.wait_for([](const json& j) { return j["ev"] == "rtsp_bad" && j["error"] == "decryption failed"; }));

  ASSERT_EQ(c.send("PLAY", "/").status, 200);
  std::vector<uint32_t> sequences;
  for (const json& r : host.events("rtsp_request"))
    if (r["transport"] == "tcp-encrypted") sequences.push_back(r["sequence"].get<uint32_t>());
  // The six are DESCRIBE, three SETUPs, ANNOUNCE and PLAY. The plain OPTIONS is filtered out by
  // its transport, and the frame sealed with sequence 99 must not appear, as it never became a
  // request.
  EXPECT_EQ(sequences, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  // Pings carry the payload the SETUP reply gave; video then comes encrypted.
  Udp video;
  Bytes ping(video_payload.begin(), video_payload.end());
  // The ping is the 16-byte payload followed by a big-endian counter, 20 bytes in all. The log
  // line checked below reports both parts.
  put_u32be(ping, 1);
  video.ping(host.port("video"), std::string(ping.begin(), ping.end()));
  auto datagram = video.receive(2000);
  ASSERT_TRUE(datagram);
  EXPECT_TRUE(
      host.wait_for([](const json& j) { return j["ev"] == "ping" && j["payload_ok"] == true && j["counter"] == 1; }));
  // An encrypted datagram starts with a 32-byte prefix: a 12-byte IV, the frame number in
  // little-endian, then the 16-byte tag. The ciphertext follows, so the frame number can be read
  // before decryption.
  EXPECT_EQ(get_u32le(datagram->data(), datagram->size(), 12), 1u);
  auto plain_video = gcm_decrypt(test_key(), datagram->data(), 12, datagram->data() + 32, datagram->size() - 32,
                                 datagram->data() + 16);
  ASSERT_TRUE(plain_video);
  EXPECT_EQ(plain_video->size(), 16u + 1024u);  // the client's packet size, header with extension
  // The decrypted packet has the frame number at offset 20, the same place as in an unencrypted
  // video packet, and it must agree with the one in the prefix.
  EXPECT_EQ(get_u32le(plain_video->data(), plain_video->size(), 20), 1u);
}

TEST(StandinHost, RefusesTheHandshakeStepItIsToldTo) {
  {
    HostProcess host({"--refuse", "describe"});
    ASSERT_TRUE(host.ok());
    RtspClient c{host.port("rtsp")};
    EXPECT_EQ(c.send("OPTIONS", "x").status, 200);
    EXPECT_EQ(c.send("DESCRIBE", "x", {{"Accept", "application/sdp"}}).status, 503);
  }
  {
    HostProcess host({"--refuse", "options:close"});
    ASSERT_TRUE(host.ok());
    RtspClient c{host.port("rtsp")};
    // The exchange is done on a raw connection because no reply is expected: the empty string
    // means that no byte came back. The log then records status 0 for the request.
    EXPECT_EQ(tcp_exchange(host.port("rtsp"), c.request("OPTIONS", "x", {}, "")), "");
    auto logged = host.wait_for([](const json& j) { return j["ev"] == "rtsp_request"; });
    ASSERT_TRUE(logged);
    EXPECT_EQ((*logged)["status"], 0);
  }
}

// A minimal ENet client with a single peer. ENet has no thread of its own, so the connection
// advances only while next() services the host. The object owns the ENet host, and the destructor
// releases it, so it must not be copied.
struct EnetClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  EnetClient(int port, size_t channels, uint32_t data) {
    enet_initialize();
    host = enet_host_create(nullptr, 1, channels, 0, 0);
    ENetAddress a{};
    // ENet wants the address in network byte order but the port in the machine's own order, hence
    // htonl for one and a plain cast for the other.
    a.host = htonl(INADDR_LOOPBACK);
    a.port = static_cast<uint16_t>(port);
    // This only starts the connection; it is complete once connected() has seen the event. The
    // data value travels with the connect request, where the other side can check it.
    peer = enet_host_connect(host, &a, channels, data);
  }
  ~EnetClient() {
    // A reset drops the peer at once and does not tell the other side, so the remote end notices
    // only by its own timeout.
    if (peer) enet_peer_reset(peer);
    enet_host_destroy(host);
    enet_deinitialize();
  }
  // The next event of the given type within the time, or none.
  std::optional<ENetEvent> next(ENetEventType type, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      ENetEvent ev;
      // Waiting in slices of 20 ms lets the loop check its deadline, which it can overshoot by
      // about one slice.
      if (enet_host_service(host, &ev, 20) > 0) {
        // A matching receive event hands its packet to the caller, who must destroy it. Events of
        // other types are discarded for good, so a message that arrives during a wait for
        // something else cannot be fetched later.
        if (ev.type == type) return ev;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
      }
    }
    return std::nullopt;
  }
  // As the client does, the host is flushed after the connect event, so that the host's side
  // learns of the connection too.
  bool connected(int timeout_ms = 3000) {
    bool ok = next(ENET_EVENT_TYPE_CONNECT, timeout_ms).has_value();
    enet_host_flush(host);
    return ok;
  }
  void send(const Bytes& b, uint8_t channel = 0) {
    // Reliable packets on one channel arrive complete and in order, and the tests rely on this
    // when they take the last message as a sign that the earlier ones were handled. The flush
    // sends the packet now and not at the next service call.
    enet_peer_send(peer, channel, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host);
  }
  std::optional<Bytes> receive(int timeout_ms = 3000) {
    auto ev = next(ENET_EVENT_TYPE_RECEIVE, timeout_ms);
    if (!ev) return std::nullopt;
    // The bytes are copied out first, since destroying the packet frees its data.
    Bytes b(ev->packet->data, ev->packet->data + ev->packet->dataLength);
    enet_packet_destroy(ev->packet);
    return b;
  }
};

Bytes text_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(StandinHost, RtspOverReliableUdpCarriesBodiesAsTheirOwnPackets) {
  HostProcess host({"--profile", "gfe-403"});
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.start()["session_url"], "rtspru://127.0.0.1:" + std::to_string(host.port("rtsp")));
  EnetClient c(host.port("rtsp"), 1, 0);
  ASSERT_TRUE(c.connected());
  // This object only composes request text; the requests themselves go out through the ENet
  // client.
  RtspClient builder{host.port("rtsp")};
  c.send(text_bytes(builder.request("OPTIONS", "rtspru://127.0.0.1", {}, "", false)));
  auto reply = c.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse_reply(std::string(reply->begin(), reply->end())).status, 200);
  c.send(text_bytes(builder.request("DESCRIBE", "rtspru://127.0.0.1", {{"Accept", "application/sdp"}}, "", false)));
  auto head = c.receive();
  auto body = c.receive();
  ASSERT_TRUE(head && body);
  Reply h = parse_reply(std::string(head->begin(), head->end()));
  EXPECT_EQ(h.status, 200);
  EXPECT_TRUE(h.body.empty());
  EXPECT_EQ(std::stoul(h.headers["Content-Length"]), body->size());
  EXPECT_NE(std::string(body->begin(), body->end()).find("surround-params="), std::string::npos);
  // ANNOUNCE: the head says how long the body is, the body follows as a second packet.
  std::string sdp = announce_body({}, 1);
  std::string announce =
      builder.request("ANNOUNCE", "streamid=video", {{"Content-type", "application/sdp"}}, sdp, false);
  // The composed request ends with the body, so cutting off the body's length leaves exactly the
  // head, including its Content-Length.
  c.send(text_bytes(announce.substr(0, announce.size() - sdp.size())));
  c.send(text_bytes(sdp));
  auto ann_reply = c.receive();
  ASSERT_TRUE(ann_reply);
  EXPECT_EQ(parse_reply(std::string(ann_reply->begin(), ann_reply->end())).status, 200);
  auto logged = host.wait_for([](const json& j) { return j["ev"] == "announce"; });
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["attributes"]["x-nv-video[0].maxFPS"], "60");
  for (const json& r : host.events("rtsp_request")) {
    EXPECT_EQ(r["transport"], "enet");
    // Other problems may be listed here, but over this transport the host must not complain about
    // the Host header.
    for (const json& p : r["problems"]) EXPECT_EQ(p.get<std::string>().find("Host header"), std::string::npos);
  }
}

TEST(StandinHost, EncryptedControlStreamWithLongIv) {
  HostProcess host({"--profile", "gfe-431", "--rikey", kKeyHex, "--rikeyid", "5"});
  ASSERT_TRUE(host.ok());
  EnetClient c(host.port("control"), 48, 0);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(host.wait_for([](const json& j) { return j["ev"] == "control_connect" && j["iv"] == "16-byte"; }));
  uint32_t seq = 0;
  auto send = [&](uint16_t type, Bytes payload) {
    // Each sealed message takes the next sequence number, starting at 0. The first false selects
    // the 16-byte IV that the connect line reported, and the second marks the message as coming
    // from the client.
    c.send(*control_seal(test_key(), false, seq++, false, {type, payload}));
  };
  send(0x0302, {0, 0});
  send(0x0307, {0});
  send(0x0302, {0, 0});  // the key-frame request of this generation
  Bytes key_down;
  // The length is big-endian and does not count itself: 4 bytes of type and 6 of data make 10. The
  // type and the key code 0x0041 are little-endian, and the modifier byte 0x02 follows the key
  // code.
  put_u32be(key_down, 10);
  put_u32le(key_down, 3);
  key_down.insert(key_down.end(), {0, 0x41, 0x00, 0x02, 0, 0});
  send(0x0206, key_down);
  send(0x0200, {4, 0, 0, 0, 0, 0, 0, 0});
  c.send({0x06, 0x02, 0x00});  // plain on an encrypted stream: dropped
  auto input = host.wait_for([](const json& j) { return j["ev"] == "input"; });
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["kind"], "keyboard");
  EXPECT_EQ((*input)["key"], "0x0041");
  EXPECT_EQ((*input)["modifiers"], "0x02");
  // The plain message was sent last on an ordered channel, so once it is reported the messages
  // before it are in the log and can be counted.
  ASSERT_TRUE(host.wait_for([](const json& j) { return j["ev"] == "control_bad"; }));
  auto messages = host.events("control_message");
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0]["name"], "start_a");
  EXPECT_EQ(messages[0]["idr_request"], false);
  EXPECT_EQ(messages[1]["name"], "start_b");
  // The third message has the same type and payload as the first. Only its position after the
  // start messages makes it a key-frame request.
  EXPECT_EQ(messages[2]["idr_request"], true);
  EXPECT_EQ(messages[3]["name"], "periodic_ping");
  EXPECT_EQ(messages[3]["constants_ok"], true);

  EXPECT_EQ(host.command("rumble 1 100 200")["ok"], true);
  auto rumble = c.receive();
  ASSERT_TRUE(rumble);
  ControlOpened o = control_open(test_key(), false, true, rumble->data(), rumble->size());
  ASSERT_TRUE(o.message) << o.error;
  // The host counts its own messages from 0, independently of the client's numbers; the terminate
  // message below is therefore number 1.
  EXPECT_EQ(o.sequence, 0u);
  EXPECT_EQ(o.message->type, 0x010B);
  // After four zero bytes come three 16-bit little-endian values: controller 1, then the strengths
  // 100 and 200.
  EXPECT_EQ(o.message->payload, (Bytes{0, 0, 0, 0, 1, 0, 100, 0, 200, 0}));
  EXPECT_EQ(host.command("terminate 0x800E9302")["ok"], true);
  auto term = c.receive();
  ASSERT_TRUE(term);
  o = control_open(test_key(), false, true, term->data(), term->size());
  ASSERT_TRUE(o.message);
  EXPECT_EQ(o.sequence, 1u);
  EXPECT_EQ(o.message->type, 0x0109);
  // The termination reason is big-endian, unlike the rumble values above.
  EXPECT_EQ(o.message->payload, (Bytes{0x80, 0x0E, 0x93, 0x02}));
}

TEST(StandinHost, ControlOfTheAlternativeKindChecksConnectDataAndUsesShortIv) {
  HostProcess host({"--profile", "alt-431", "--rikey", kKeyHex, "--rikeyid", "5", "--no-audio"});
  ASSERT_TRUE(host.ok());
  RtspClient rtsp{host.port("rtsp"), true};
  Reply a = rtsp.send("SETUP", "streamid=audio/0/0", kSetupHeaders);
  rtsp.session = a.headers["Session"].substr(0, a.headers["Session"].find(';'));
  uint32_t data = static_cast<uint32_t>(
      std::stoul(rtsp.send("SETUP", "streamid=control/13/0", kSetupHeaders).headers["X-SS-Connect-Data"]));
  rtsp.send("ANNOUNCE", "streamid=control/13/0", {{"Content-type", "application/sdp"}},
            announce_body({{"x-ss-general.encryptionEnabled", "1"}}, 1));
  {
    EnetClient wrong(host.port("control"), 48, data + 1);
    // The result is ignored because the refusal is judged by the host's log. The block ends this
    // client before the one with the right value connects.
    wrong.connected(1000);
    EXPECT_TRUE(host.wait_for([](const json& j) { return j["ev"] == "control_refused"; }));
  }
  EnetClient c(host.port("control"), 48, data);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(host.wait_for([](const json& j) { return j["ev"] == "control_connect" && j["iv"] == "12-byte"; }));
  // A message of 21 bytes with big-endian fields; the byte at offset 18 is the percentage, 50,
  // that the log must show.
  Bytes fec = {0, 0, 0, 3, 0, 9, 0, 5, 0, 1, 0, 4, 0, 2, 0, 3, 0, 1, 50, 0, 1};
  c.send(*control_seal(test_key(), true, 0, false, {0x5502, fec}));
  auto status =
      host.wait_for([](const json& j) { return j["ev"] == "control_message" && j["name"] == "frame_fec_status"; });
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["fec_percent"], 50);
  EXPECT_EQ(host.command("trigger-rumble 2 300 400")["ok"], true);
  auto m = c.receive();
  ASSERT_TRUE(m);
  ControlOpened o = control_open(test_key(), true, true, m->data(), m->size());
  ASSERT_TRUE(o.message) << o.error;
  EXPECT_EQ(o.message->type, 0x5500);
  // All three values are little-endian: controller 2, then 300 as 2C 01 and 400 as 90 01.
  EXPECT_EQ(o.message->payload, (Bytes{2, 0, 0x2C, 0x01, 0x90, 0x01}));
  EXPECT_EQ(host.command("hdr 1")["ok"], true);
  auto hdr = c.receive();
  ASSERT_TRUE(hdr);
  o = control_open(test_key(), true, true, hdr->data(), hdr->size());
  ASSERT_TRUE(o.message);
  EXPECT_EQ(o.message->payload.size(), 27u);  // enabled byte and the 13 metadata values
}

TEST(StandinHost, PlainControlWithEncryptedInputOnOlderHosts) {
  HostProcess host({"--profile", "gfe-403", "--rikey", kKeyHex, "--rikeyid", std::to_string(kKeyId)});
  ASSERT_TRUE(host.ok());
  EnetClient c(host.port("control"), 48, 0);
  ASSERT_TRUE(c.connected());
  c.send({0x05, 0x03, 0x00, 0x00});  // start A of this generation, plain
  // The writer carries its IV from one packet to the next, so a single writer must seal all input,
  // and the packets must be sent in the order in which they were sealed.
  InputWriter writer(HostVersion{7, 1, 403, 0}, test_key(), input_iv_for(kKeyId));
  for (int dx : {5, -7}) {
    Bytes move;
    put_u32be(move, 8);
    put_u32le(move, 7);
    // A negative movement is sent in two's complement: -7 becomes 0xFFF9, and the host has to read
    // it back as signed.
    put_u16be(move, static_cast<uint16_t>(dx));
    put_u16be(move, 1);
    Bytes sealed = *writer.write(move);
    Bytes msg = {0x06, 0x02};
    msg.insert(msg.end(), sealed.begin(), sealed.end());
    c.send(msg);
  }
  // A controller state of 30 bytes moves the IV on; the move after it must still decrypt.
  Bytes pad(26, 0);
  pad[0] = 0x1A;
  Bytes ctl;
  put_u32be(ctl, 30);
  put_u32le(ctl, 0x0C);
  ctl.insert(ctl.end(), pad.begin(), pad.end());
  Bytes sealed = *writer.write(ctl);
  Bytes msg = {0x06, 0x02};
  msg.insert(msg.end(), sealed.begin(), sealed.end());
  c.send(msg);
  Bytes move;
  put_u32be(move, 8);
  put_u32le(move, 7);
  put_u16be(move, 9);
  put_u16be(move, 9);
  sealed = *writer.write(move);
  msg = {0x06, 0x02};
  msg.insert(msg.end(), sealed.begin(), sealed.end());
  c.send(msg);
  // This movement is sent last, so when it shows up the three inputs before it have been logged
  // too. Its correct value also shows that both sides still agree on the IV.
  ASSERT_TRUE(
      host.wait_for([](const json& j) { return j["ev"] == "input" && j["kind"] == "mouse_move" && j["dx"] == 9; }));
  auto inputs = host.events("input");
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0]["dx"], 5);
  EXPECT_EQ(inputs[1]["dx"], -7);
  EXPECT_EQ(inputs[2]["kind"], "controller");
  EXPECT_TRUE(host.events("input_bad").empty());
  auto start = host.events("control_message");
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start[0]["name"], "start_a");
  EXPECT_EQ(start[0]["encrypted"], false);

  EXPECT_EQ(host.command("terminate 0x0100 short")["ok"], true);
  auto term = c.receive();
  ASSERT_TRUE(term);
  EXPECT_EQ(*term, (Bytes{0x00, 0x01, 0x00, 0x01}));  // type 0x0100, reason 0x0100 as a 16-bit value
  EXPECT_EQ(host.command("led 0 1 2 3")["error"], "this host generation has no such message");
}

TEST(StandinHost, SendsNoVideoWhenToldSo) {
  HostProcess host({"--loss", "no-video", "--no-audio"});
  ASSERT_TRUE(host.ok());
  RtspClient c{host.port("rtsp")};
  Udp video;
  video.ping(host.port("video"));
  handshake(c, host, announce_body({}, host.port("video")));
  ASSERT_FALSE(HasFatalFailure());
  // Waiting for this line first proves that the host reached the point of sending; otherwise the
  // silence checked next could just mean that it had not started yet.
  ASSERT_TRUE(host.wait_for([](const json& j) { return j["ev"] == "video_suppressed"; }));
  EXPECT_FALSE(video.receive(300));
  EXPECT_EQ(host.command("status")["frames_sent"], 0);
}

TEST(StandinHost, EndsTheStreamAfterTheFramesItWasToldTo) {
  HostProcess host({"--rikey", kKeyHex, "--rikeyid", "5", "--no-audio", "--fps", "100", "--loss", "no-frame",
                    "--terminate-after-frames", "3", "--terminate-reason", "0x800E9403"});
  ASSERT_TRUE(host.ok());
  // The control connection is made before the stream starts, so that a peer is there to receive
  // the termination when the third frame has gone out.
  EnetClient control(host.port("control"), 48, 0);
  ASSERT_TRUE(control.connected());
  RtspClient c{host.port("rtsp")};
  Udp video;
  video.ping(host.port("video"));
  handshake(c, host, announce_body({}, host.port("video")));
  ASSERT_FALSE(HasFatalFailure());
  // No block is ever whole: its last data packet and all parity are held back.
  std::map<uint32_t, int> packets;
  while (auto d = video.receive(300)) {
    uint32_t fec = get_u32le(d->data(), d->size(), 16 + 12);
    int data = static_cast<int>(fec >> 22), shard = static_cast<int>((fec >> 12) & 0x3FF);
    // With 5 data shards, only the indexes 0 to 3 may arrive: 4 is the last data shard and higher
    // ones are parity.
    EXPECT_LT(shard, data - 1);
    packets[get_u32le(d->data(), d->size(), 16 + 4)]++;
    // The map is ordered by frame number, so rbegin is the newest frame. Leaving here avoids
    // waiting for silence before the termination is read.
    if (packets.size() >= 3 && packets.rbegin()->first >= 3) break;
  }
  EXPECT_GE(packets.size(), 3u);
  auto term = control.receive(2000);
  ASSERT_TRUE(term);
  ControlOpened o = control_open(test_key(), false, true, term->data(), term->size());
  ASSERT_TRUE(o.message) << o.error;
  EXPECT_EQ(o.message->type, 0x0109);
  EXPECT_EQ(o.message->payload, (Bytes{0x80, 0x0E, 0x94, 0x03}));
  auto frame3 = host.wait_for([](const json& j) { return j["ev"] == "video_frame" && j["frame"] == 3; });
  ASSERT_TRUE(frame3);
  EXPECT_FALSE((*frame3)["dropped"].empty());
}

}  // namespace
}  // namespace standin
