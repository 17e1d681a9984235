// The Reed-Solomon codecs of the block shapes a stream repairs, kept between blocks: a stream
// uses a few shapes again and again, and making a codec costs more than the repair of one shard.
#pragma once

#include <core/reed_solomon.h>

#include <array>
#include <cstdint>
#include <memory>

struct CORE_RS_CODEC_RELEASE {
  void operator()(CORE_RS_CODEC* codec) const { core_rs_release(codec); }
};
using CORE_RS_CODEC_PTR = std::unique_ptr<CORE_RS_CODEC, CORE_RS_CODEC_RELEASE>;

// At most kShapes codecs; a new shape takes the place of the one used longest ago. Used by one
// thread at a time.
class CORE_RS_CODEC_CACHE {
 public:
  static constexpr int kShapes = 8;

  // The codec of (data, parity), made on first use; null when core_rs_create refuses the shape
  // (nothing is then kept for it).
  CORE_RS_CODEC* codec_for(int32_t dataShards, int32_t parityShards);
  void clear();
  // How many codecs core_rs_create has made for this cache since it was built.
  uint64_t created() const { return created_; }

 private:
  struct Entry {
    CORE_RS_CODEC_PTR codec;
    uint64_t lastUse = 0;
  };
  std::array<Entry, kShapes> entries_;
  uint64_t uses_ = 0;
  uint64_t created_ = 0;
};
