#include "profiles.h"

namespace standin {

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> table = {
      // Supports encryption of the control stream (0x1), video (0x2) and audio (0x4).
      {"alt-431", {7, 1, 431, -1}, "rtspenc", 0x3, 0x7, 0x0},
      {"gfe-431", {7, 1, 431, 0}, "rtsp", 0, 0, 0},
      {"gfe-403", {7, 1, 403, 0}, "rtspru", 0, 0, 0},
  };
  return table;
}

const Profile* find_profile(std::string_view name) {
  for (const Profile& p : profiles())
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace standin
