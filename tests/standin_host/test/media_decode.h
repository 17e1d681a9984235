// What a receiver makes of the host's real media, decoded with libavcodec's own H.264, HEVC
// and Opus decoders and converted with libswscale: nothing here comes from the host's encoders.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "sdp.h"
#include "test_pattern.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace standin::testing {

struct DecodedPicture {
  int width = 0, height = 0;
  int pixel_format = -1;  // the decoder's AVPixelFormat
  int64_t pts = 0;
  std::vector<uint8_t> rgb;  // RGB24, width * 3 bytes a row
  // The mean colour of the square of side 2 * radius + 1 around (x, y).
  Rgb mean(int x, int y, int radius) const;
};

class PictureDecoder {
 public:
  explicit PictureDecoder(Codec codec);
  ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;
  bool ok() const { return context_ != nullptr; }
  // The pictures that come out for one access unit; *error set when the decoder refuses it.
  std::vector<DecodedPicture> decode(const Bytes& access_unit, int64_t pts, std::string* error);

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// NAL unit types of an Annex B access unit, in order.
std::vector<int> nal_types(const Bytes& access_unit, Codec codec);
// Coded slices (one VCL NAL unit each) in an access unit.
int slice_count(const Bytes& access_unit, Codec codec);

struct OpusStreamLayout {
  int channels = 2, streams = 1, coupled = 1;
  std::array<uint8_t, 8> mapping{0, 1, 2, 3, 4, 5, 6, 7};
};

class OpusPacketDecoder {
 public:
  explicit OpusPacketDecoder(const OpusStreamLayout& layout);
  ~OpusPacketDecoder();
  OpusPacketDecoder(const OpusPacketDecoder&) = delete;
  OpusPacketDecoder& operator=(const OpusPacketDecoder&) = delete;
  bool ok() const { return context_ != nullptr; }
  // Appends the packet's samples, interleaved, to samples(); false when it does not decode.
  bool decode(const Bytes& packet);
  const std::vector<float>& samples() const { return samples_; }
  int channels() const { return channels_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int channels_ = 0;
  std::vector<float> samples_;
};

// Power of one frequency in one channel of interleaved 48 kHz samples (Goertzel), and the
// frequency zero crossings give, from sample `from` on.
double tone_power(const std::vector<float>& samples, int channels, int channel, double hz, size_t from);
double crossing_hz(const std::vector<float>& samples, int channels, int channel, size_t from);

}  // namespace standin::testing
