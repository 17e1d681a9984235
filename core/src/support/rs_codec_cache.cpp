// Codecs kept per block shape, the one used longest ago giving way to a new shape.
#include "rs_codec_cache.h"

CORE_RS_CODEC* CORE_RS_CODEC_CACHE::codec_for(int32_t dataShards, int32_t parityShards) {
  ++uses_;
  Entry* oldest = &entries_[0];
  for (Entry& e : entries_) {
    if (e.codec != nullptr && e.codec->dataShards == dataShards && e.codec->parityShards == parityShards) {
      e.lastUse = uses_;
      return e.codec.get();
    }
    if (e.codec == nullptr || (oldest->codec != nullptr && e.lastUse < oldest->lastUse)) {
      oldest = &e;
    }
  }
  CORE_RS_CODEC_PTR made(core_rs_create(dataShards, parityShards));
  if (made == nullptr) {
    return nullptr;
  }
  ++created_;
  oldest->codec = std::move(made);
  oldest->lastUse = uses_;
  return oldest->codec.get();
}

void CORE_RS_CODEC_CACHE::clear() {
  for (Entry& e : entries_) {
    e.codec.reset();
    e.lastUse = 0;
  }
}
