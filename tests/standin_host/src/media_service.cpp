/*
 * Sends the host's video and audio over two UDP sockets, each served by its own thread. A thread
 * learns the client's address from its pings, waits until the session is negotiated and playing,
 * builds its packetizer once and then sends on a steady clock. The packetizer's presence marks a
 * stream as started. The shared context carries the negotiated values under its mutex, and also
 * the flags and counters through which the rest of the host steers and watches the streams. The
 * sockets must be open before the threads start and are closed after both have ended.
 */
#include "media_service.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio_packetizer.h"
#include "opus_tones.h"
#include "video_packetizer.h"
#include "video_source.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

int bind_udp(const std::string& address, uint16_t port, uint16_t* bound, std::string* error) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = "UDP port " + std::to_string(port) + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  // Room for 4 MiB, as the packets of a large frame are sent in one burst. The system may grant
  // less, and the result is not checked.
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  socklen_t len = sizeof a;
  // With port 0 the system picks a free port, so the real number is read back for the caller.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

int wait_ms(Clock::time_point until) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // The cap of 50 ms bounds how long a stop request goes unseen. A time already past gives 0, and
  // so does a remainder under one millisecond.
  return static_cast<int>(std::clamp<long long>(ms, 0, 50));
}

std::string list_json(const std::vector<uint16_t>& v) {
  std::string s = "[";
  // Ports 7 and 9 would give "[7,9]", an empty list "[]".
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

}  // namespace

MediaService::~MediaService() {
  stop();
}

bool MediaService::open(std::string* error) {
  video_fd_ = bind_udp(ctx_.options.bind, ctx_.options.video_port, &ctx_.video_port, error);
  if (video_fd_ < 0) return false;
  audio_fd_ = bind_udp(ctx_.options.bind, ctx_.options.audio_port, &ctx_.audio_port, error);
  // If this second bind fails, the video socket stays open until stop() closes it, at the latest
  // from the destructor.
  return audio_fd_ >= 0;
}

void MediaService::start() {
  video_thread_ = std::thread([this] { video_loop(); });
  audio_thread_ = std::thread([this] { audio_loop(); });
}

void MediaService::stop() {
  // The order matters: raise the flag, join the threads, then close, because the loops use the
  // descriptors until they end. Resetting them to -1 lets the destructor call this again with
  // nothing left to do.
  ctx_.stopping = true;
  if (video_thread_.joinable()) video_thread_.join();
  if (audio_thread_.joinable()) audio_thread_.join();
  if (video_fd_ >= 0) close(video_fd_);
  if (audio_fd_ >= 0) close(audio_fd_);
  video_fd_ = audio_fd_ = -1;
}

bool MediaService::read_ping(int fd, const char* stream, const std::string& payload, sockaddr_in* client,
                             uint32_t* count) {
  uint8_t buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // Takes one datagram without blocking; false means that none could be read, which ends the
  // callers' draining loops.
  ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  ++*count;
  Json j;
  j.str("stream", stream)
      .unum("bytes", static_cast<size_t>(n))
      .unum("from_port", ntohs(from.sin_port))
      .unum("count", *count);
  if (n == 4 && std::memcmp(buf, "PING", 4) == 0) {
    // The bare four-byte form is right only if no ping payload was agreed on for this stream.
    j.str("form", "PING").boolean("payload_ok", payload.empty());
  } else if (n == 20) {
    // The long form is the 16-byte payload followed by a big-endian counter at offset 16. A
    // non-empty payload has to hold at least 16 bytes for the comparison.
    j.str("form", "payload")
        .unum("counter", get_u32be(buf, 20, 16))
        .boolean("payload_ok", !payload.empty() && std::memcmp(buf, payload.data(), 16) == 0);
  } else {
    j.str("form", "unknown").str("data", to_hex(buf, static_cast<size_t>(std::min<ssize_t>(n, 64))));
  }
  // Compared before the address is overwritten. The first ping meets a zeroed address and so
  // counts as new; later a changed port alone is enough, and media then follows to the new
  // address.
  bool moved = client->sin_port != from.sin_port || client->sin_addr.s_addr != from.sin_addr.s_addr;
  *client = from;
  j.boolean("new_address", moved);
  ctx_.log.emit("ping", j);
  return true;
}

bool MediaService::ready_to_stream(Negotiated* out) {
  // The copy is made under the lock, so the caller can go on using the values without it. On
  // false, *out is untouched.
  std::lock_guard<std::mutex> lock(ctx_.mutex);
  if (!ctx_.playing || !ctx_.negotiated) return false;
  *out = *ctx_.negotiated;
  return true;
}

// Each pass waits for a ping or the next frame time, starts the stream if it can, and sends at
// most one frame. A frozen stream takes a branch of its own that does not ask the source for
// pictures.
void MediaService::video_loop() {
  const Options& o = ctx_.options;
  std::string payload;
  {
    std::lock_guard<std::mutex> lock(ctx_.mutex);
    payload = ctx_.video_ping_payload;
  }
  sockaddr_in client{};
  uint32_t pings = 0;
  std::optional<VideoPacketizer> packetizer;
  std::optional<VideoSealer> sealer;
  std::unique_ptr<VideoSource> source;
  Negotiated neg;
  uint32_t frame = 0;  // the stream's frame numbers
  uint32_t shown = 0;  // pictures asked of the source
  bool done = false, suppressed = false, frozen = false, need_key = true, key_asked = false;
  Clock::time_point next = Clock::now();
  Clock::duration interval{};
  // Reads the loop's current frame number for sealing, so frame must be advanced before the
  // packets of that frame are sent. A packet that cannot be sealed is skipped.
  auto send = [&](const VideoPacket& vp) {
    const Bytes* wire = &vp.bytes;
    // Declared outside the branch because wire may point into it until sendto returns.
    std::optional<Bytes> sealed;
    if (sealer) {
      sealed = sealer->seal(vp.bytes, frame);
      if (!sealed) return;
      wire = &*sealed;
    }
    sendto(video_fd_, wire->data(), wire->size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
  };
  while (!ctx_.stopping) {
    pollfd p{video_fd_, POLLIN, 0};
    // Frame times matter only while streaming; before the start and after the end, 50 ms is
    // enough.
    poll(&p, 1, packetizer && !done ? wait_ms(next) : 50);
    if (p.revents & POLLIN) {
      {
        // The payload is set during SETUP, which may come after this thread started.
        std::lock_guard<std::mutex> lock(ctx_.mutex);
        payload = ctx_.video_ping_payload;
      }
      // Empties the queue, so the sender of the newest ping becomes the destination.
      while (read_ping(video_fd_, "video", payload, &client, &pings)) {
      }
    }
    if (!packetizer) {
      // Without a ping there is no address to send to. Once suppressed is set nothing clears it,
      // so a refused or failed start is not tried again.
      if (suppressed || pings == 0 || !ready_to_stream(&neg)) continue;
      if (o.loss.video == LossPattern::Video::NoVideo) {
        ctx_.log.emit("video_suppressed", Json().str("loss", "no-video"));
        suppressed = true;
        continue;
      }
      VideoParams vp;
      vp.version = ctx_.version();
      vp.codec = neg.codec;
      vp.packet_size = o.packet_size > 0 ? o.packet_size : neg.packet_size;
      // An option of 0 or more wins, then a positive negotiated value, then 20. Option -1 with 0
      // negotiated therefore gives 20, while option 0 stays 0.
      vp.fec_percent = o.fec_percent >= 0 ? o.fec_percent : neg.repair_percent > 0 ? neg.repair_percent : 20;
      vp.min_parity = neg.min_fec_packets;
      vp.max_block_data = o.block_data;
      vp.rtp_extension = o.rtp_extension;
      vp.first_sequence = o.video_seq;
      // At least 1, since the frame interval below divides by it.
      vp.fps = o.fps > 0 ? o.fps : std::max(1, neg.fps);
      if (vp.packet_size < 32) vp.packet_size = 32;
      std::string error;
      source = VideoSource::open(o, neg, vp.fps, &error);
      if (!source) {
        ctx_.log.emit("video_error", Json().str("error", error));
        suppressed = true;
        continue;
      }
      packetizer.emplace(vp);
      if (neg.video_encrypted) sealer.emplace(ctx_.key);
      // Whole microseconds, rounded down: 60 fps gives 16666.
      interval = std::chrono::microseconds(1000000 / vp.fps);
      next = Clock::now();
      Json start;
      start.str("codec", codec_name(vp.codec))
          .str("media", o.media == Options::Media::Real ? "real" : "synthetic")
          .num("packet_size", vp.packet_size)
          .num("fps", vp.fps)
          .boolean("encrypted", neg.video_encrypted)
          .boolean("multi_fec", multi_fec(vp.version))
          .num("fec_percent", vp.fec_percent)
          .num("min_parity", vp.min_parity)
          .unum("to_port", ntohs(client.sin_port));
      if (const VideoEncoderParams* e = source->encoder_params())
        start.num("width", e->width)
            .num("height", e->height)
            .num("slices", e->slices)
            .num("bit_depth", e->bit_depth)
            .num("key_interval", e->key_interval)
            .str("picture", e->picture == PictureKind::Game ? "game" : "quadrants")
            .num("bitrate_kbps", e->bitrate_kbps);
      ctx_.log.emit("video_start", start);
    }
    if (done || Clock::now() < next) continue;
    // Counted from the planned time, not from now, so a late frame does not shift the ones after
    // it. After a stall, frames follow one another without a wait until the schedule is caught up.
    next += interval;
    if (ctx_.video_frozen) {
      // Numbers advance in every frozen period, even in the three of four that send nothing: of
      // 101 to 104, only 104 goes out.
      ++frame;
      if (!frozen) ctx_.log.emit("video_freeze", Json().unum("frame", frame));
      frozen = true;
      // Every fourth frame number goes out as the first of several data packets and nothing
      // else, so no frame can be completed or repaired while the numbers keep moving on.
      if (frame % 4 == 0) {
        // Four payloads' worth of bytes makes the picture need more than one data packet, so the
        // single one sent cannot be enough.
        Bytes filler = make_picture(neg.codec, frame, false, static_cast<int>(4 * packetizer->payload_per_packet()));
        std::vector<VideoPacket> packets = packetizer->packetize(frame, false, filler);
        std::vector<uint16_t> withheld;
        for (const VideoPacket& vp : packets) {
          if (!vp.parity && vp.shard == 0)
            send(vp);
          else
            withheld.push_back(vp.sequence);
        }
        ctx_.frames_sent = frame;
        ctx_.log.emit("video_frame", Json()
                                         .unum("frame", frame)
                                         .boolean("key", false)
                                         .boolean("frozen", true)
                                         .num("data", packets.front().data_shards)
                                         .num("parity", packets.front().parity_shards)
                                         .unum("first_seq", packets.front().sequence)
                                         .raw("dropped", list_json(withheld)));
      }
      // Skips the key frame request below, which stays pending until the freeze is over.
      continue;
    }
    if (frozen) {
      ctx_.log.emit("video_thaw", Json().unum("frame", frame + 1));
      need_key = true;
    }
    frozen = false;
    // Reads and clears in one step, so a request that arrives just afterwards is kept for the next
    // picture.
    const bool requested = ctx_.key_frame_requested.exchange(false);
    std::string error;
    // A key frame is asked for once per need: an encoder that holds pictures brings it a call
    // later, and asking again would only make two.
    const bool force = requested || (need_key && !key_asked);
    key_asked = key_asked || need_key;
    // shown counts what was asked of the source, frame what was sent. They drift apart when an
    // encoder holds pictures back or a picture is left out.
    std::optional<SourcePicture> picture = source->next(++shown, force, &error);
    if (!picture) {
      // No picture and no error means that the encoder has nothing to give yet. The frame number
      // has not moved, so the client sees no gap.
      if (!error.empty()) {
        // An encoder that failed once is not trusted again: the video ends here.
        ctx_.log.emit("video_error", Json().unum("frame", frame + 1).str("error", error));
        done = true;
      }
      continue;
    }
    // After a gap the stream resumes with a key frame; a picture the encoder still held from
    // before the gap is left out.
    if (need_key && !picture->key) continue;
    // The key frame is here, so both flags clear together and a later freeze can ask for a new
    // one.
    need_key = key_asked = false;
    ++frame;
    const bool key = picture->key;
    std::vector<VideoPacket> packets = packetizer->packetize(frame, key, picture->bytes);
    std::vector<uint16_t> dropped;
    int data = 0, parity = 0;
    for (const VideoPacket& vp : packets) {
      (vp.parity ? parity : data)++;
      if (o.loss.drops(vp)) {
        // The packet already has its sequence number, so the client sees a hole there. The data
        // and parity counts in the log include dropped packets.
        dropped.push_back(vp.sequence);
        continue;
      }
      send(vp);
    }
    ctx_.frames_sent = frame;
    Json line;
    line.unum("frame", frame)
        .boolean("key", key)
        .boolean("requested", requested)
        .unum("picture_bytes", picture->bytes.size())
        .hex("fnv", fnv1a(picture->bytes.data(), picture->bytes.size()), 8)
        .num("blocks", packets.empty() ? 0 : packets.front().last_block + 1)
        .num("data", data)
        .num("parity", parity)
        .unum("first_seq", packets.empty() ? 0 : packets.front().sequence)
        .raw("dropped", list_json(dropped));
    if (picture->marker)
      line.unum("source_frame", picture->source_frame)
          .num("marker_x", picture->marker->x)
          .num("marker_y", picture->marker->y)
          .num("marker_size", picture->marker->size);
    ctx_.log.emit("video_frame", line);
    // The frame number only grows, so testing for equality posts the message at most once.
    if (o.terminate_after_frames > 0 && frame == static_cast<uint32_t>(o.terminate_after_frames)) {
      if (auto m = make_termination(ctx_.generation(), o.terminate_reason, false)) ctx_.post_control(*m);
    }
    // Frames numbered during a freeze do not pass this test, so the count may already be beyond
    // the limit when it is next checked.
    if (o.frames > 0 && frame >= static_cast<uint32_t>(o.frames)) {
      done = true;
      ctx_.log.emit("video_done", Json().unum("frames", frame));
    }
  }
}

// Works like the video loop, but in blocks: a block is built when the last one is used up, then
// paid out one data packet per period.
void MediaService::audio_loop() {
  const Options& o = ctx_.options;
  sockaddr_in client{};
  uint32_t pings = 0;
  std::optional<AudioPacketizer> packetizer;
  std::unique_ptr<OpusToneEncoder> tones;
  bool failed = false;
  std::vector<AudioPacket> block;
  size_t at = 0;
  Clock::time_point next = Clock::now(), report = Clock::now();
  Clock::duration interval{};
  uint32_t sent = 0, dropped = 0;
  while (!ctx_.stopping) {
    pollfd p{audio_fd_, POLLIN, 0};
    poll(&p, 1, packetizer ? wait_ms(next) : 50);
    if (p.revents & POLLIN) {
      std::string payload;
      {
        std::lock_guard<std::mutex> lock(ctx_.mutex);
        payload = ctx_.audio_ping_payload;
      }
      while (read_ping(audio_fd_, "audio", payload, &client, &pings)) {
      }
    }
    if (!packetizer) {
      Negotiated neg;
      // A start that is not possible yet is tried again on the next pass, at most about 50 ms
      // later; failed rules it out for good.
      if (!o.audio || failed || pings == 0 || !ready_to_stream(&neg)) continue;
      AudioParams ap;
      ap.duration_ms = neg.audio_duration_ms > 0 ? neg.audio_duration_ms : 5;
      ap.opus_bytes = o.audio_bytes;
      ap.fec = audio_fec_enabled(ctx_.version());
      ap.encrypt = neg.audio_encrypted;
      ap.key = ctx_.key;
      ap.key_id = ctx_.key_id;
      ap.first_sequence = o.audio_seq;
      Json start;
      if (o.media == Options::Media::Real) {
        std::string error;
        std::optional<OpusLayout> layout = client_opus_layout(neg.channels, neg.high_quality_audio);
        if (!layout) error = "no Opus layout is advertised for " + std::to_string(neg.channels) + " channels";
        if (layout) tones = OpusToneEncoder::open(*layout, ap.duration_ms, &error);
        // Covers both failures, a missing layout and an encoder that did not open; error holds the
        // reason for either.
        if (!tones) {
          ctx_.log.emit("audio_error", Json().str("error", error));
          failed = true;
          continue;
        }
        // One digit per channel, so a stereo mapping of 0 and 1 reads "01".
        std::string mapping;
        for (int i = 0; i < layout->channels; ++i)
          mapping += static_cast<char>('0' + layout->mapping[static_cast<size_t>(i)]);
        start.num("channels", layout->channels)
            .num("streams", layout->streams)
            .num("coupled", layout->coupled)
            .str("mapping", mapping)
            .unum("packet_bytes", tones->packet_bytes());
      }
      packetizer.emplace(ap);
      interval = std::chrono::milliseconds(ap.duration_ms);
      next = report = Clock::now();
      ctx_.log.emit("audio_start", Json()
                                       .str("media", tones ? "real" : "synthetic")
                                       .num("duration_ms", ap.duration_ms)
                                       .boolean("fec", ap.fec)
                                       .boolean("encrypted", ap.encrypt)
                                       .unum("to_port", ntohs(client.sin_port))
                                       .merge(start));
    }
    if (Clock::now() < next) continue;
    // Advances from the planned time as in the video loop, so the average rate holds.
    next += interval;
    if (at >= block.size()) {
      if (tones) {
        // A block is built from four encoded packets at once, so encoding happens every fourth
        // period.
        std::array<Bytes, 4> opus;
        std::string error;
        for (Bytes& packet : opus) {
          std::optional<Bytes> encoded = tones->next(&error);
          if (!encoded) break;
          packet = std::move(*encoded);
        }
        if (!error.empty()) {
          // An encoder that failed once is not trusted again: the stream goes on without audio.
          ctx_.log.emit("audio_error", Json().str("error", error));
          failed = true;
          // Puts the loop back in its state before the start, where failed keeps it from beginning
          // again while pings are still read and logged.
          packetizer.reset();
          tones.reset();
          continue;
        }
        block = packetizer->next_block(audio_fec_enabled(ctx_.version()), opus);
      } else {
        block = packetizer->next_block();
      }
      at = 0;
    }
    // One data packet per period; the block's parity goes right behind its fourth data packet.
    do {
      // With four data packets and 5 ms each, a block lasts 20 ms: three passes send one packet,
      // and the fourth sends the last data packet and all the parity.
      const AudioPacket& ap = block[at++];
      if (o.loss.drops_audio(ap.index, ap.parity)) {
        ++dropped;
      } else {
        sendto(audio_fd_, ap.bytes.data(), ap.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               sizeof client);
        ++sent;
      }
    } while (at < block.size() && block[at].parity);
    // Counts packets handed to the socket, parity included, but not those left out on purpose.
    ctx_.audio_packets_sent = sent;
    if (Clock::now() - report >= std::chrono::seconds(1)) {
      report = Clock::now();
      // Both numbers are totals since the thread began, not values for the last second.
      ctx_.log.emit("audio_stats", Json().unum("sent", sent).unum("dropped", dropped));
    }
  }
}

}  // namespace standin
