// A picture that costs an encoder what a game does: detail over the whole frame and motion in all
// of it. A large detailed scene pans slowly, like a camera, and a grain layer jumps to a new place
// every frame, so no motion vector predicts the sum and nearly every macroblock carries residual.
// Both layers are made once; a frame is one average of two shifted reads per sample, so drawing it
// stays cheap beside the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_pattern.h"

namespace standin {

class GamePattern {
 public:
  GamePattern(int width, int height);

  // Paints frame (numbered from 1) into a picture of the size given at construction.
  void draw(const PlanarPicture& picture, uint32_t frame) const;

  // Where the scene's window starts in frame, in luma pixels (even, within the scene).
  struct Offset {
    int x = 0, y = 0;
  };
  Offset scene_offset(uint32_t frame) const;
  Offset grain_offset(uint32_t frame) const;

 private:
  struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
    const uint8_t* row(int y) const { return samples.data() + static_cast<size_t>(y) * width; }
  };
  int width_, height_;
  int pan_x_, pan_y_;  // how far the scene's window travels
  Plane scene_[3];
  Plane grain_[3];
};

}  // namespace standin
