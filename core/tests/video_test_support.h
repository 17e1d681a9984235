// Fixtures of the video path's tests: recorders for decode units and for the requests the
// video path sends to the control stream, and a clean video connection.
#pragma once

#include "connection.h"
#include "core_instance.h"
#include "core_video.h"
#include "test_support.h"
#include "video_depacketizer.h"
#include "video_feedback.h"
#include "video_packet.h"
#include "video_queue.h"
#include "video_stream.h"
#include "video_test_host.h"

#include <core/reed_solomon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What the decoder saw of one decode unit, copied while it was valid.
struct SeenChunk {
  Bytes bytes;
  int kind = 0;
  bool pointsIntoPacket = false;  // the chunk record is not its own allocation
};
struct SeenUnit {
  CORE_ENCODED_FRAME frame{};
  std::vector<SeenChunk> chunks;
  Bytes joined;
};

// Decode units, the requests to the control stream and the connection's end. The decoder's
// callbacks are the public interface's plain functions, so units are recorded in the one recorder
// that get() answers; the requests and the end are recorded by whichever object the unit is given.
class VideoRecorder final : public CORE_VIDEO_FEEDBACK, public CORE_CONNECTION_END {
 public:
  static VideoRecorder& get() {
    static VideoRecorder r;
    return r;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    units.clear();
    idrRequests = 0;
    rfiRanges.clear();
    ltrAcks.clear();
    fecStatuses.clear();
    statusFrames.clear();
    submitResults.clear();
    terminations.clear();
  }

  static int submit(CORE_ENCODED_FRAME* frame) {
    VideoRecorder& r = get();
    SeenUnit unit;
    unit.frame = *frame;
    int total = 0;
    for (CORE_FRAME_CHUNK* c = frame->chunkList; c != nullptr; c = c->next) {
      SeenChunk chunk;
      chunk.bytes.assign(c->bytes, c->bytes + c->byteCount);
      chunk.kind = c->chunkKind;
      chunk.pointsIntoPacket = c->bytes != c->allocation;
      unit.joined.insert(unit.joined.end(), c->bytes, c->bytes + c->byteCount);
      total += c->byteCount;
      unit.chunks.push_back(std::move(chunk));
    }
    EXPECT_EQ(total, frame->totalBytes);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.units.push_back(std::move(unit));
    if (!r.submitResults.empty()) {
      int result = r.submitResults.front();
      r.submitResults.erase(r.submitResults.begin());
      return result;
    }
    return CORE_FRAME_OK;
  }
  void requestIdr() override {
    std::lock_guard<std::mutex> lock(mutex);
    idrRequests++;
  }
  void queueRfiRange(uint32_t first, uint32_t last) override {
    std::lock_guard<std::mutex> lock(mutex);
    rfiRanges.emplace_back(first, last);
  }
  void queueLtrAck(uint32_t frame, bool ack) override {
    std::lock_guard<std::mutex> lock(mutex);
    ltrAcks.emplace_back(frame, ack);
  }
  void queueFrameFecStatus(const uint8_t* status) override {
    std::lock_guard<std::mutex> lock(mutex);
    fecStatuses.emplace_back(status, status + CORE_FRAME_FEC_STATUS_LENGTH);
  }
  void updateConnectionStatus(uint32_t frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    statusFrames.push_back(frame);
  }
  uint8_t hdrEnabled() override { return hdrOn; }
  void terminated(int code) override {
    std::lock_guard<std::mutex> lock(mutex);
    terminations.push_back(code);
  }

  size_t unit_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return units.size();
  }
  int idr_request_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return idrRequests;
  }
  std::vector<int> termination_codes() {
    std::lock_guard<std::mutex> lock(mutex);
    return terminations;
  }

  std::mutex mutex;
  std::vector<SeenUnit> units;
  int idrRequests = 0;
  std::vector<std::pair<uint32_t, uint32_t>> rfiRanges;
  std::vector<std::pair<uint32_t, bool>> ltrAcks;
  std::vector<Bytes> fecStatuses;
  std::vector<uint32_t> statusFrames;
  std::vector<int> submitResults;  // results to answer, in order; then CORE_FRAME_OK
  std::vector<int> terminations;
  uint8_t hdrOn = 0;
};

// A video connection with recorders in place of the decoder and the control stream.
class VideoPathTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    VideoRecorder::get().reset();
    // The video path talks to the recorder in place of the control stream and the connection's end.
    core_instance.depacketizer.feedback = &VideoRecorder::get();
    core_instance.videoStream.queue.feedback = &VideoRecorder::get();
    core_instance.videoStream.links.end = &VideoRecorder::get();
    core_instance.connection.settings.maxPacketBytes = 1024;
    core_instance.connection.settings.colourSpace = 1;
    core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H264;
    core_instance.connection.video.submitDecodeUnit = VideoRecorder::submit;
    core_instance.connection.video.videoCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
    set_version(7, 1, 431, -1);
  }
  void TearDown() override {
    if (started_) {
      core_video_destroy(&core_instance.videoStream);
    }
    core_bind_views(core_instance);
    core_instance.videoTiming = core_video_default_timing();
    CoreTest::TearDown();
  }

  void set_version(int major, int minor, int patch, int build) {
    core_instance.connection.version = CORE_HOST_VERSION{major, minor, patch, build};
  }
  // Enables reference-frame invalidation for H.264 on both sides.
  void enable_rfi() {
    core_instance.connection.video.videoCapabilityMask |= CAPABILITY_RFI_H264;
    core_instance.connection.rtsp.hostSupportsRfi = true;
    core_hand_over_negotiated(core_instance);  // as the handshake's end does
  }
  void start() {
    core_video_init(&core_instance.videoStream);
    started_ = true;
  }

  // One datagram through the receive path's hand-over: a fresh buffer, byte order fixed, the
  // queue. Returns the queue's answer; a rejected buffer is freed here.
  int feed(const Bytes& datagram) {
    uint8_t* buffer = core_instance.videoStream.packetPool.acquire();
    if (!datagram.empty()) std::memcpy(buffer, datagram.data(), datagram.size());
    int rc = core_video_queue_datagram(&core_instance.videoStream.queue, buffer, static_cast<int>(datagram.size()));
    if (rc != CORE_RTP_QUEUE_TAKEN) core_instance.videoStream.packetPool.release(buffer);
    return rc;
  }
  // A data packet straight to the depacketizer, as the queue hands it over.
  void depacketize(const VideoPacket& packet) {
    if (packet.parity) return;
    uint8_t* buffer = core_instance.videoStream.packetPool.acquire();
    std::memcpy(buffer, packet.bytes.data(), packet.bytes.size());
    uint16_t seq = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
    uint32_t ts = (uint32_t(buffer[4]) << 24) | (uint32_t(buffer[5]) << 16) | (uint32_t(buffer[6]) << 8) | buffer[7];
    uint32_t ssrc =
        (uint32_t(buffer[8]) << 24) | (uint32_t(buffer[9]) << 16) | (uint32_t(buffer[10]) << 8) | buffer[11];
    std::memcpy(buffer + 2, &seq, 2);
    std::memcpy(buffer + 4, &ts, 4);
    std::memcpy(buffer + 8, &ssrc, 4);
    CORE_VIDEO_PACKET_ENTRY* entry = core_video_packet_entry(buffer, core_instance.connection.settings);
    *entry = CORE_VIDEO_PACKET_ENTRY{};
    entry->packet = buffer;
    entry->length = static_cast<int32_t>(packet.bytes.size());
    entry->blockReceiveUs = core_time_us();
    entry->receiveUs = entry->blockReceiveUs;
    entry->presentationUs = core_rtp_timestamp_to_us(ts);
    entry->rtpTimestamp = ts;
    core_depacketizer_process_packet(&core_instance.depacketizer, entry);
  }
  void feed_all(const std::vector<VideoPacket>& packets) {
    for (const VideoPacket& p : packets) feed(p.bytes);
  }

  // A host streaming live: frames `first` to `last` of 2500 bytes, a key frame at frame 1 and
  // whenever the client asked for one since the frame before, each packet of a frame handed to
  // `deliver`. The pictures sent are kept in `live_sent`.
  template <typename Deliver>
  void stream_live(VideoPacketizer& host, uint32_t first, uint32_t last, Deliver deliver) {
    for (uint32_t f = first; f <= last; ++f) {
      const int asked = rec().idr_request_count();
      const bool key = f == 1 || asked > idrRequestsAnswered_;
      idrRequestsAnswered_ = asked;
      live_sent[f] = key ? h264_key_frame(2500, f) : h264_predicted_frame(2500, f);
      for (const VideoPacket& p : host.packetize(f, key, live_sent[f])) deliver(p);
    }
  }
  // After a bad packet that followed frame `lastGood`, the picture came back: the frames handed to
  // the decoder after it begin with frame lastGood + 1 or with a key frame no later than
  // `latestRestart`, and from there every frame up to `last` came, intact.
  void expect_picture_restarted(uint32_t lastGood, uint32_t latestRestart, uint32_t last) {
    std::vector<const SeenUnit*> after;
    for (const SeenUnit& u : rec().units) {
      auto sent = live_sent.find(u.frame.frameIndex);
      ASSERT_NE(sent, live_sent.end()) << "a frame nobody sent: " << u.frame.frameIndex;
      ASSERT_GE(u.joined.size(), sent->second.size());
      EXPECT_TRUE(std::equal(sent->second.begin(), sent->second.end(), u.joined.begin())) << u.frame.frameIndex;
      if (u.frame.frameIndex > lastGood) after.push_back(&u);
    }
    ASSERT_FALSE(after.empty()) << "nothing decoded after frame " << lastGood;
    const uint32_t restart = after.front()->frame.frameIndex;
    if (restart != lastGood + 1) {
      EXPECT_EQ(after.front()->frame.frameKind, CORE_FRAME_KIND_KEY) << "restarted at frame " << restart;
    }
    EXPECT_LE(restart, latestRestart);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]->frame.frameIndex, restart + i);
    EXPECT_EQ(after.back()->frame.frameIndex, last);
  }
  std::map<uint32_t, Bytes> live_sent;

  VideoRecorder& rec() { return VideoRecorder::get(); }
  bool started_ = false;

 private:
  int idrRequestsAnswered_ = 0;
};
