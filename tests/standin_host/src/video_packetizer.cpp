/*
 * Cuts a picture into equally long video datagrams, adds Reed-Solomon parity per block, and can
 * encrypt a finished datagram. It also makes filler pictures of a chosen size for streams without
 * an encoder. A packetizer carries its sequence number and stream index from one call to the next,
 * so the frames of a stream have to go through the same object in sending order. A sealer likewise
 * keeps a counter that gives each datagram its own IV.
 */
#include "video_packetizer.h"

#include <algorithm>

#include "reed_solomon.h"

namespace standin {

// The body holds no zero byte, so no start code can appear inside it. A size smaller than the
// codec's head gives the head alone, without cutting it. For frame 1, an H.264 picture that is no
// key frame has a 6-byte head, and its first body byte is 1 + (31 + 42) % 255 = 74.
Bytes make_picture(Codec codec, uint32_t frame, bool key, int bytes) {
  Bytes out;
  auto nal = [&](std::initializer_list<uint8_t> head) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), head);
  };
  if (codec == Codec::H264) {
    if (key) {
      nal({0x67, 0x42, 0x00, 0x1f, 0xe9, 0x02, 0x80, 0xf6, 0x40});  // SPS
      nal({0x68, 0xce, 0x3c, 0x80});                                // PPS
      nal({0x65, 0x88});                                            // IDR slice
    } else {
      nal({0x41, 0x9a});
    }
  } else if (codec == Codec::HEVC) {
    if (key) {
      nal({0x40, 0x01, 0x0c, 0x01, 0xff, 0xff});  // VPS
      nal({0x42, 0x01, 0x01, 0x01, 0x60});        // SPS
      nal({0x44, 0x01, 0xc1, 0x72});              // PPS
      nal({0x26, 0x01, 0xaf});                    // IDR_W_RADL slice
    } else {
      nal({0x02, 0x01, 0xd0});  // TRAIL_R slice
    }
  } else {
    out.insert(out.end(), {0x12, 0x00});  // temporal delimiter
    out.push_back(key ? 0x0a : 0x32);
  }
  // Slice body: bytes 1..255 from a pattern of frame and position.
  for (int i = static_cast<int>(out.size()); i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(1 + (frame * 31u + static_cast<uint32_t>(i) * 7u) % 255u));
  return out;
}

// Six bytes are written and the rest of the version's length is filled with zeros. A version whose
// length is 0 gets no header at all.
Bytes make_frame_header(const HostVersion& v, uint16_t latency, uint8_t frame_type, uint16_t last_payload_length) {
  int len = frame_header_length(v, true);
  Bytes h;
  if (len == 0) return h;
  h.push_back(1);  // selects the short header on hosts that also know a long one
  put_u16le(h, latency);
  h.push_back(frame_type);
  put_u16le(h, last_payload_length);
  h.resize(static_cast<size_t>(len), 0);
  return h;
}

VideoPacketizer::VideoPacketizer(const VideoParams& params) : params_(params), sequence_(params.first_sequence) {}

// Appends 12 bytes, or 16 with the extension, whose four extra bytes are zero. The first byte is
// RTP version 2, with the extension bit added in 0x90.
void VideoPacketizer::write_rtp(Bytes& b, uint16_t seq, uint32_t timestamp) const {
  b.push_back(params_.rtp_extension ? 0x90 : 0x80);
  b.push_back(0x60);
  put_u16be(b, seq);
  put_u32be(b, timestamp);
  put_u32be(b, params_.ssrc);
  if (params_.rtp_extension) b.insert(b.end(), 4, 0);
}

std::vector<VideoPacket> VideoPacketizer::packetize(uint32_t frame, bool key, const Bytes& picture,
                                                    uint8_t extra_flags) {
  const size_t per = payload_per_packet();
  const size_t H = header_length();
  // The clock runs at 90 kHz: at 60 fps, frame 1 is 1500 and frame 60 is 90000. The product needs
  // 64 bits, since 32 would overflow from frame 47722 on; the result then wraps as RTP timestamps
  // do.
  const uint32_t timestamp = static_cast<uint32_t>(static_cast<uint64_t>(frame) * 90000u / std::max(1, params_.fps));

  // The header's "last payload length" depends on how the frame is cut, so cut first.
  const size_t header_len = params_.frame_header ? static_cast<size_t>(frame_header_length(params_.version, true)) : 0;
  const size_t total = header_len + picture.size();
  const size_t packets = std::max<size_t>(1, (total + per - 1) / per);
  // With 1000 bytes per packet, 2500 bytes make 3 packets, the last with 500; 2000 bytes make 2,
  // and the last length is 1000, not 0.
  const size_t last_len = total - (packets - 1) * per;
  Bytes payload;
  if (params_.frame_header)
    payload =
        make_frame_header(params_.version, params_.host_latency_tenth_ms, key ? 2 : 1, static_cast<uint16_t>(last_len));
  payload.insert(payload.end(), picture.begin(), picture.end());

  // Blocks: one per frame unless the host knows several (at most four) and a block size is set,
  // or one block would not fit the code's 255 shards.
  size_t blocks = 1;
  if (multi_fec(params_.version)) {
    size_t per_block = params_.max_block_data > 0 ? static_cast<size_t>(params_.max_block_data) : 200;
    blocks = std::min<size_t>(4, (packets + per_block - 1) / per_block);
  }
  const size_t per_block = (packets + blocks - 1) / blocks;
  // Rounding up can leave a block with nothing to carry, so the count is taken again. Five packets
  // with a block size of 1 ask for 4 blocks of 2, which becomes 3 blocks of 2, 2 and 1. Each block
  // thus has data, and the divisions by data below rely on that.
  blocks = (packets + per_block - 1) / per_block;

  std::vector<VideoPacket> out;
  size_t next_data = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const int data = static_cast<int>(std::min(per_block, packets - next_data));
    int pct = params_.fec_percent;
    int parity = (data * pct + 99) / 100;
    // The packets carry the percentage and not the parity count, so raising one means recomputing
    // the other. Ten data shards at 20 percent give 2 parity shards; a minimum of 3 raises the
    // percentage to 30, which gives 3.
    if (parity < params_.min_parity) {
      pct = (params_.min_parity * 100 + data - 1) / data;
      parity = (data * pct + 99) / 100;
    }
    // Rounding the percentage down keeps the block within 255 shards: 200 data shards at 50
    // percent would need 100 parity, 55 fit, the percentage becomes 27 and the parity 54.
    if (data + parity > 255) {
      parity = std::max(0, 255 - data);
      pct = parity * 100 / data;
      parity = (data * pct + 99) / 100;
    }
    // The percentage has eight bits in fec_info, between bit 4 and the shard number at bit 12; a
    // larger one would spill into the shard number.
    pct = std::min(pct, 255);
    const uint16_t base = sequence_;
    // The last block's number sits in the top two bits and this block's in the two below, which is
    // why four blocks are the limit. Block 1 of 3 gives 0x90.
    const uint8_t block_byte = static_cast<uint8_t>(((blocks - 1) << 6) | (b << 4));
    auto fec_info = [&](int shard) {
      return (static_cast<uint32_t>(data) << 22) | (static_cast<uint32_t>(shard) << 12) |
             (static_cast<uint32_t>(pct) << 4);
    };
    std::vector<Bytes> shards;
    for (int i = 0; i < data; ++i, ++next_data) {
      Bytes d;
      write_rtp(d, static_cast<uint16_t>(base + i), timestamp);
      // Counts data packets only, across frames, and keeps 24 bits above an empty low byte.
      put_u32le(d, (stream_index_++ & 0xFFFFFFu) << 8);
      put_u32le(d, frame);
      uint8_t flags = 0x01;
      if (i == 0) flags |= 0x04;
      if (i == data - 1) flags |= 0x02;
      d.push_back(flags);
      d.push_back(extra_flags);
      d.push_back(0x10);  // multi-FEC flags
      d.push_back(multi_fec(params_.version) ? block_byte : 0);
      put_u32le(d, fec_info(i));
      size_t from = next_data * per;
      size_t take = std::min(per, payload.size() - std::min(payload.size(), from));
      d.insert(d.end(), payload.begin() + from, payload.begin() + from + take);
      // Zero padding makes a short last packet as long as the others, since the parity code works
      // on shards of one length. The real length travels in the frame header, when there is one.
      d.resize(H + params_.packet_size, 0);
      shards.push_back(d);
      VideoPacket p;
      p.bytes = std::move(d);
      p.sequence = static_cast<uint16_t>(base + i);
      p.frame = frame;
      p.block = static_cast<int>(b);
      p.last_block = static_cast<int>(blocks - 1);
      p.shard = i;
      p.data_shards = data;
      p.parity_shards = parity;
      p.fec_percent = pct;
      out.push_back(std::move(p));
    }
    if (parity > 0) {
      std::vector<const uint8_t*> ptrs;
      for (Bytes& s : shards) {
        s.resize(shard_size(), 0);
        ptrs.push_back(s.data());
      }
      auto rs = ReedSolomon::cauchy(data, parity);
      std::vector<Bytes> par = rs->encode(ptrs, shard_size());
      for (int k = 0; k < parity; ++k) {
        Bytes& q = par[k];
        Bytes head;
        write_rtp(head, static_cast<uint16_t>(base + data + k), timestamp);
        // Parity was computed over whole datagrams, headers included, so the fields a receiver
        // needs to place this packet are written over it: RTP header, frame number, block byte and
        // FEC word. The remaining bytes stay as the code produced them.
        std::copy(head.begin(), head.begin() + 12, q.begin());
        Bytes f;
        put_u32le(f, frame);
        std::copy(f.begin(), f.end(), q.begin() + H + 4);
        q[H + 11] = multi_fec(params_.version) ? block_byte : 0;
        Bytes fi;
        put_u32le(fi, fec_info(data + k));
        std::copy(fi.begin(), fi.end(), q.begin() + H + 12);
        VideoPacket p;
        p.bytes = std::move(q);
        p.sequence = static_cast<uint16_t>(base + data + k);
        p.frame = frame;
        p.block = static_cast<int>(b);
        p.last_block = static_cast<int>(blocks - 1);
        p.shard = data + k;
        p.data_shards = data;
        p.parity_shards = parity;
        p.fec_percent = pct;
        p.parity = true;
        out.push_back(std::move(p));
      }
    }
    // Parity takes the sequence numbers right after the block's data, so the next block starts
    // beyond both. The cast wraps 65535 to 0.
    sequence_ = static_cast<uint16_t>(base + data + parity);
  }
  return out;
}

std::optional<Bytes> VideoSealer::seal(const Bytes& datagram, uint32_t frame) {
  Bytes iv;
  // The counter moves on before encryption, even if that then fails, so an IV is not used twice
  // under the key, which GCM depends on.
  uint64_t c = ++counter_;
  for (int i = 0; i < 8; ++i) iv.push_back(static_cast<uint8_t>(c >> (8 * i)));
  iv.insert(iv.end(), {'V', 'I', 'D', 'H'});
  uint8_t tag[16];
  auto cipher = gcm_encrypt(key_, iv.data(), iv.size(), datagram.data(), datagram.size(), tag);
  if (!cipher) return std::nullopt;
  // The sealed form is the 12-byte IV, the frame number, the 16-byte tag and then the ciphertext.
  Bytes out = iv;
  put_u32le(out, frame);
  out.insert(out.end(), tag, tag + 16);
  out.insert(out.end(), cipher->begin(), cipher->end());
  return out;
}

}  // namespace standin
