/*
 * Generates one sine tone per channel and encodes it into Opus packets of one fixed length. A
 * caller first gets a layout for its channel count, opens an encoder with it, and then calls
 * next() once per packet. The encoder keeps a running sample position, which joins the tones
 * smoothly from packet to packet.
 */
#include "opus_tones.h"

#include <opus_multistream.h>

#include <cmath>

#include "sdp.h"

namespace standin {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kBitsPerChannel = 64000;
// Float samples for Opus have full scale at 1.0, so 0.3 leaves ample headroom against clipping.
constexpr double kAmplitude = 0.3;

}  // namespace

int tone_hz(int channel) {
  return 440 + 220 * channel;
}

// Rows with the same channel count are told apart by order: the first is the normal one, the
// second the high-quality one. Stereo falls back to the front row of the table when the wanted row
// is absent; other counts return nothing.
std::optional<OpusLayout> client_opus_layout(int channels, bool high_quality) {
  const SurroundLayout* row = nullptr;
  int seen = 0;
  for (const SurroundLayout& l : surround_layouts()) {
    if (l.channels != channels) continue;
    if (seen++ == (high_quality ? 1 : 0)) row = &l;
  }
  if (channels == 2 && !row) row = &surround_layouts().front();
  // These checks guard the copy below: the mapping text needs one digit per channel, and the
  // output array holds eight entries.
  if (!row || static_cast<int>(row->mapping.size()) != channels || channels > 8) return std::nullopt;
  OpusLayout out;
  out.channels = row->channels;
  out.streams = row->streams;
  out.coupled = row->coupled;
  for (int i = 0; i < channels; ++i) out.mapping[static_cast<size_t>(i)] = static_cast<uint8_t>(row->mapping[i] - '0');
  // Moving from the end downwards copies each entry before it is overwritten. A mapping of 0 1 2 3
  // 4 5 becomes 0 1 2 5 3 4.
  if (!high_quality && (channels == 6 || channels == 8)) {
    const uint8_t last = out.mapping[static_cast<size_t>(channels - 1)];
    for (int i = channels - 1; i > 3; --i)
      out.mapping[static_cast<size_t>(i)] = out.mapping[static_cast<size_t>(i - 1)];
    out.mapping[3] = last;
  }
  return out;
}

std::unique_ptr<OpusToneEncoder> OpusToneEncoder::open(const OpusLayout& layout, int duration_ms, std::string* error) {
  if (duration_ms != 5 && duration_ms != 10 && duration_ms != 20) {
    *error = "Opus packets of " + std::to_string(duration_ms) + " ms are not made here";
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot be used. Holding the object from here
  // on also lets its destructor release the encoder on an early return.
  std::unique_ptr<OpusToneEncoder> e(new OpusToneEncoder());
  e->layout_ = layout;
  int err = OPUS_OK;
  e->encoder_ = opus_multistream_encoder_create(kSampleRate, layout.channels, layout.streams, layout.coupled,
                                                layout.mapping.data(), OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  if (err != OPUS_OK || !e->encoder_) {
    *error = std::string("Opus encoder: ") + opus_strerror(err);
    return nullptr;
  }
  const int bitrate = kBitsPerChannel * layout.channels;
  opus_multistream_encoder_ctl(e->encoder_, OPUS_SET_BITRATE(bitrate));
  opus_multistream_encoder_ctl(e->encoder_, OPUS_SET_VBR(0));
  // For stereo and 5 ms this gives 240 samples per channel, 128000 / 8 * 5 / 1000 = 80 bytes per
  // packet and 480 floats of interleaved PCM.
  e->samples_ = kSampleRate / 1000 * duration_ms;
  e->packet_bytes_ = static_cast<size_t>(bitrate / 8 * duration_ms / 1000);
  e->pcm_.resize(static_cast<size_t>(e->samples_ * layout.channels));
  return e;
}

OpusToneEncoder::~OpusToneEncoder() {
  if (encoder_) opus_multistream_encoder_destroy(encoder_);
}

std::optional<Bytes> OpusToneEncoder::next(std::string* error) {
  const int ch = layout_.channels;
  for (int s = 0; s < samples_; ++s) {
    // Time is taken from the stream's start, not the packet's, so the sine has no phase jump at
    // packet borders.
    const double t = static_cast<double>(position_ + static_cast<uint64_t>(s)) / kSampleRate;
    for (int c = 0; c < ch; ++c)
      pcm_[static_cast<size_t>(s * ch + c)] = static_cast<float>(kAmplitude * std::sin(2 * M_PI * tone_hz(c) * t));
  }
  position_ += static_cast<uint64_t>(samples_);
  Bytes out(packet_bytes_);
  const int n =
      opus_multistream_encode_float(encoder_, pcm_.data(), samples_, out.data(), static_cast<opus_int32>(out.size()));
  if (n < 0) {
    *error = std::string("Opus encode: ") + opus_strerror(n);
    return std::nullopt;
  }
  // Constant bitrate gives (nearly) the target length; padding makes it exact.
  if (static_cast<size_t>(n) < out.size()) {
    const int r = opus_multistream_packet_pad(out.data(), n, static_cast<opus_int32>(out.size()), layout_.streams);
    if (r != OPUS_OK) {
      *error = std::string("Opus pad: ") + opus_strerror(r);
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace standin
