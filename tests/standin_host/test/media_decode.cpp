/*
 * Turns received media back into something a test can measure, using libavcodec and libswscale.
 * Video units become RGB pictures, from which a mean colour can be taken, and Opus packets become
 * interleaved float samples that collect in the decoder across calls. The free functions work on
 * raw data: they list the NAL units of a video unit, or measure the strength and frequency of a
 * tone in one channel. Both decoders keep state between calls, so units and packets must be given
 * in stream order. When a codec cannot be opened, the constructor frees the context, and decode()
 * needs an open one.
 */
#include "media_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace standin::testing {

// Averages a square of side 2 * radius + 1 around the point and leaves out whatever lies beyond
// the picture: radius 1 covers 9 pixels in the middle but 4 in a corner. The division rounds down,
// and a square wholly outside gives black.
Rgb DecodedPicture::mean(int x, int y, int radius) const {
  long sum[3] = {0, 0, 0};
  long n = 0;
  for (int yy = y - radius; yy <= y + radius; ++yy)
    for (int xx = x - radius; xx <= x + radius; ++xx) {
      if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
      const uint8_t* p = &rgb[static_cast<size_t>(yy * width + xx) * 3];
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++n;
    }
  if (n == 0) return {0, 0, 0};
  return {static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n), static_cast<uint8_t>(sum[2] / n)};
}

PictureDecoder::PictureDecoder(Codec codec) {
  const AVCodec* c = avcodec_find_decoder(codec == Codec::HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!c) return;
  context_ = avcodec_alloc_context3(c);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // Low delay and a single thread keep the decoder from holding pictures back, since frame
  // threading would return them some calls later.
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context_->thread_count = 1;
  if (avcodec_open2(context_, c, nullptr) < 0) avcodec_free_context(&context_);
}

PictureDecoder::~PictureDecoder() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

// Returns the pictures that this unit made available, possibly none. The error pointer must be
// valid, as it is written without a check, and it is left untouched on success.
std::vector<DecodedPicture> PictureDecoder::decode(const Bytes& unit, int64_t pts, std::string* error) {
  std::vector<DecodedPicture> out;
  // The packet is allocated by the library because the decoder may read past the end of the data,
  // and this call adds the padding for that.
  if (av_new_packet(packet_, static_cast<int>(unit.size())) < 0) {
    *error = "no packet";
    return out;
  }
  std::copy(unit.begin(), unit.end(), packet_->data);
  packet_->pts = pts;
  int r = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (r < 0) {
    *error = "send_packet " + std::to_string(r);
    return out;
  }
  while ((r = avcodec_receive_frame(context_, frame_)) >= 0) {
    DecodedPicture p;
    p.width = frame_->width;
    p.height = frame_->height;
    p.pixel_format = frame_->format;
    p.pts = frame_->pts;
    p.rgb.resize(static_cast<size_t>(p.width * p.height * 3));
    SwsContext* sws = sws_getContext(p.width, p.height, static_cast<AVPixelFormat>(frame_->format), p.width, p.height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    // Without a converter the picture is still returned, with its size and format set but all its
    // pixels zero.
    if (sws) {
      // Studio range, BT.601: what the stream says about itself.
      sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 0, sws_getCoefficients(SWS_CS_ITU601), 1, 0,
                               1 << 16, 1 << 16);
      uint8_t* dst[1] = {p.rgb.data()};
      int dst_stride[1] = {p.width * 3};
      sws_scale(sws, frame_->data, frame_->linesize, 0, p.height, dst, dst_stride);
      sws_freeContext(sws);
    } else {
      *error = "no conversion from pixel format " + std::to_string(frame_->format);
    }
    av_frame_unref(frame_);
    out.push_back(std::move(p));
  }
  // EAGAIN is the normal end of the loop: the decoder wants more input. Any other code is a real
  // error, though pictures already decoded are still returned.
  if (r != AVERROR(EAGAIN)) *error = "receive_frame " + std::to_string(r);
  return out;
}

std::vector<int> nal_types(const Bytes& u, Codec codec) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < u.size(); ++i) {
    // A four-byte start code is found too, through its last three bytes. The loop bound guarantees
    // that the header byte after the start code exists.
    if (u[i] != 0 || u[i + 1] != 0 || u[i + 2] != 1) continue;
    const uint8_t head = u[i + 3];
    // In HEVC the type is in bits 1 to 6, so 0x40 gives 32; in H.264 it is the low five bits, so
    // 0x67 gives 7.
    types.push_back(codec == Codec::HEVC ? (head >> 1) & 0x3F : head & 0x1F);
    i += 3;
  }
  return types;
}

int slice_count(const Bytes& u, Codec codec) {
  int n = 0;
  // Types that carry picture data are those below 32 in HEVC and 1 to 5 in H.264; parameter sets
  // and the like are not counted.
  for (int t : nal_types(u, codec)) n += codec == Codec::HEVC ? (t < 32) : (t >= 1 && t <= 5);
  return n;
}

OpusPacketDecoder::OpusPacketDecoder(const OpusStreamLayout& l) : channels_(l.channels) {
  const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_OPUS);
  if (!c) return;
  // The identification header a receiver builds from the advertised layout.
  Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(l.channels), 0, 0};
  // The two zero bytes before the rate are the pre-skip, so no samples are cut from the start; the
  // two after it are the output gain.
  put_u32le(head, 48000);
  head.insert(head.end(), {0, 0});
  // The short header form covers only mono or stereo in one stream. Anything larger needs the
  // stream counts and the channel mapping.
  const bool family1 = l.channels > 2 || l.streams > 1;
  head.push_back(family1 ? 1 : 0);
  if (family1) {
    head.push_back(static_cast<uint8_t>(l.streams));
    head.push_back(static_cast<uint8_t>(l.coupled));
    head.insert(head.end(), l.mapping.begin(), l.mapping.begin() + l.channels);
  }
  context_ = avcodec_alloc_context3(c);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // The context takes ownership of this buffer and frees it, so it must come from the library's
  // allocator, with zeroed padding behind it.
  context_->extradata = static_cast<uint8_t*>(av_mallocz(head.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(head.begin(), head.end(), context_->extradata);
  context_->extradata_size = static_cast<int>(head.size());
  context_->sample_rate = 48000;
  av_channel_layout_default(&context_->ch_layout, l.channels);
  if (avcodec_open2(context_, c, nullptr) < 0) avcodec_free_context(&context_);
}

OpusPacketDecoder::~OpusPacketDecoder() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

// Appends the decoded samples to those of earlier calls and returns true only if at least one
// frame came out. A frame with another channel count ends the call with false.
bool OpusPacketDecoder::decode(const Bytes& packet) {
  if (av_new_packet(packet_, static_cast<int>(packet.size())) < 0) return false;
  std::copy(packet.begin(), packet.end(), packet_->data);
  int r = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (r < 0) return false;
  bool any = false;
  while (avcodec_receive_frame(context_, frame_) >= 0) {
    if (frame_->ch_layout.nb_channels != channels_) return false;
    const int n = frame_->nb_samples;
    for (int s = 0; s < n; ++s)
      for (int c = 0; c < channels_; ++c) {
        float v = 0;
        // Planar audio has one array per channel. Packed audio has a single array, where sample 3
        // of channel 1 in stereo is at index 3 * 2 + 1 = 7.
        if (frame_->format == AV_SAMPLE_FMT_FLTP)
          v = reinterpret_cast<const float*>(frame_->extended_data[c])[s];
        else if (frame_->format == AV_SAMPLE_FMT_FLT)
          v = reinterpret_cast<const float*>(frame_->data[0])[s * channels_ + c];
        samples_.push_back(v);
      }
    av_frame_unref(frame_);
    any = true;
  }
  return any;
}

// Uses the Goertzel recurrence, which gives the power at one frequency without a full transform.
// Dividing by n squared makes the result independent of length: a steady tone of amplitude A at
// this frequency gives about A * A / 4.
double tone_power(const std::vector<float>& samples, int channels, int channel, double hz, size_t from) {
  const double w = 2 * M_PI * hz / 48000.0;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  size_t n = 0;
  // The start is counted in samples per channel: from 100 on channel 1 of stereo begins at index
  // 201.
  for (size_t i = from * static_cast<size_t>(channels) + static_cast<size_t>(channel); i < samples.size();
       i += static_cast<size_t>(channels), ++n) {
    const double s0 = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (n == 0) return 0;
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(n * n);
}

double crossing_hz(const std::vector<float>& samples, int channels, int channel, size_t from) {
  size_t crossings = 0, n = 0;
  float previous = 0;
  for (size_t i = from * static_cast<size_t>(channels) + static_cast<size_t>(channel); i < samples.size();
       i += static_cast<size_t>(channels), ++n) {
    const float v = samples[i];
    if (n > 0 && ((previous < 0) != (v < 0))) ++crossings;
    previous = v;
  }
  if (n < 2) return 0;
  // A tone crosses zero twice per cycle, so 200 crossings in 4800 samples give 100 cycles in a
  // tenth of a second, or 1000 Hz.
  return static_cast<double>(crossings) / 2.0 * 48000.0 / static_cast<double>(n);
}

}  // namespace standin::testing
