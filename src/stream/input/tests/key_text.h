#pragma once
// For tests: the text the recording sink writes down for a key sent to the host.

#include <string>

namespace orvane::stream::input::testing {

inline std::string key(int vk, int action, int modifiers) {
  return "key " + std::to_string(vk) + " " + std::to_string(action) + " " + std::to_string(modifiers);
}

}  // namespace orvane::stream::input::testing
