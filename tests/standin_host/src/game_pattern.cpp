#include "game_pattern.h"

#include <algorithm>
#include <cstddef>

namespace standin {
namespace {

// Room for the grain's jumps, in luma pixels.
constexpr int kGrainRoom = 64;
// How far the grain moves a sample up or down: enough that the encoder finds residual in every
// block at the rate of a stream, not so much that the picture is nothing but noise.
int grain_amplitude(int plane) {
  return plane == 0 ? 12 : 4;
}
// The camera's pan per frame, in luma pixels.
constexpr int kPanX = 4, kPanY = 2;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A sample in lo..hi.
  uint8_t in(int lo, int hi) { return static_cast<uint8_t>(lo + next() % static_cast<uint64_t>(hi - lo + 1)); }

 private:
  uint64_t state_;
};

// Back and forth over 0..span, `speed` a frame; even, so chroma moves by whole samples.
int travel(uint32_t frame, int speed, int span) {
  if (span <= 0) return 0;
  const uint64_t t = static_cast<uint64_t>(frame) * static_cast<uint64_t>(speed) % (2 * static_cast<uint64_t>(span));
  const int at = static_cast<int>(t < static_cast<uint64_t>(span) ? t : 2 * static_cast<uint64_t>(span) - t);
  return at & ~1;
}

// Blocks of two sizes, like surfaces and their texture, with fine detail over them; in lo..hi.
void make_scene(std::vector<uint8_t>& out, int width, int height, int lo, int hi, uint64_t seed) {
  Random random(seed);
  const int big = 32, small = 8;
  const int big_columns = width / big + 1, small_columns = width / small + 1;
  std::vector<uint8_t> big_row(static_cast<size_t>(big_columns)), small_row(static_cast<size_t>(small_columns));
  out.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    if (y % big == 0)
      for (uint8_t& v : big_row) v = random.in(lo, hi);
    if (y % small == 0)
      for (uint8_t& v : small_row) v = random.in(lo, hi);
    uint8_t* row = out.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int fine = random.in(lo, hi);
      row[x] = static_cast<uint8_t>((2 * big_row[x / big] + small_row[x / small] + fine + 2) / 4);
    }
  }
}

// A smooth field of offsets, 0..2 x amplitude and taken about the middle: random values every
// few samples with straight slopes between them, like light and shade falling over the scene. A
// shift of it leaves its change spread over every block at low frequencies, where an encoder
// cannot round it away.
void make_grain(std::vector<uint8_t>& out, int width, int height, int amplitude, int step, uint64_t seed) {
  Random random(seed);
  const int columns = width / step + 2, rows = height / step + 2;
  std::vector<uint8_t> knots(static_cast<size_t>(columns) * rows);
  for (uint8_t& v : knots) v = random.in(0, 2 * amplitude);
  auto knot = [&](int column, int row) { return int{knots[static_cast<size_t>(row) * columns + column]}; };
  out.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const int row = y / step, fy = y % step;
    for (int x = 0; x < width; ++x) {
      const int column = x / step, fx = x % step;
      const int top = knot(column, row) * (step - fx) + knot(column + 1, row) * fx;
      const int bottom = knot(column, row + 1) * (step - fx) + knot(column + 1, row + 1) * fx;
      const int area = step * step;
      out[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>((top * (step - fy) + bottom * fy + area / 2) / area);
    }
  }
}

}  // namespace

GamePattern::GamePattern(int width, int height)
    : width_(width), height_(height), pan_x_((width / 2) & ~1), pan_y_((height / 2) & ~1) {
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    // Studio range: luma 16..235, chroma 16..240, kept nearer grey so colours stay plausible.
    const int lo = plane == 0 ? 16 : 64, hi = plane == 0 ? 235 : 192;
    Plane& scene = scene_[plane];
    scene.width = (width + pan_x_ + 1) >> shift;
    scene.height = (height + pan_y_ + 1) >> shift;
    make_scene(scene.samples, scene.width, scene.height, lo, hi, 0x5CE7E + static_cast<uint64_t>(plane));
    Plane& grain = grain_[plane];
    grain.width = (width + kGrainRoom + 1) >> shift;
    grain.height = (height + kGrainRoom + 1) >> shift;
    make_grain(grain.samples, grain.width, grain.height, grain_amplitude(plane), 16 >> shift,
               0x6A17 + static_cast<uint64_t>(plane));
  }
}

GamePattern::Offset GamePattern::scene_offset(uint32_t frame) const {
  return {travel(frame, kPanX, pan_x_), travel(frame, kPanY, pan_y_)};
}

GamePattern::Offset GamePattern::grain_offset(uint32_t frame) const {
  // Jumps that no two neighbouring frames share, so the grain of the last frame predicts nothing.
  const uint32_t h = frame * 2654435761u;
  return {static_cast<int>((h >> 8) % kGrainRoom) & ~1, static_cast<int>((h >> 20) % kGrainRoom) & ~1};
}

void GamePattern::draw(const PlanarPicture& p, uint32_t frame) const {
  const Offset scene_at = scene_offset(frame), grain_at = grain_offset(frame);
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int width = std::min((p.width + shift) >> shift, (width_ + shift) >> shift);
    const int height = std::min((p.height + shift) >> shift, (height_ + shift) >> shift);
    const int amplitude = grain_amplitude(plane);
    const int lo = plane == 0 ? 16 : 16, hi = plane == 0 ? 235 : 240;
    for (int y = 0; y < height; ++y) {
      const uint8_t* a = scene_[plane].row(y + (scene_at.y >> shift)) + (scene_at.x >> shift);
      const uint8_t* b = grain_[plane].row(y + (grain_at.y >> shift)) + (grain_at.x >> shift);
      uint8_t* row = p.planes[plane] + static_cast<ptrdiff_t>(y) * p.strides[plane];
      if (p.ten_bit) {
        auto* words = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < width; ++x)
          words[x] = static_cast<uint16_t>(std::clamp(a[x] + b[x] - amplitude, lo, hi) << 2);
      } else {
        for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(std::clamp(a[x] + b[x] - amplitude, lo, hi));
      }
    }
  }
}

}  // namespace standin
