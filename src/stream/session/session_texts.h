#pragma once
// The details of the "connecting" phase before the engine's own stages, as the page receives them.
// The failures' texts are listed with their kinds (start_error.h).

namespace orvane::stream::texts {

inline constexpr const char* kDetailHostInfo = "makine bilgisi";
inline constexpr const char* kDetailOpening = "oturum açılıyor";

}  // namespace orvane::stream::texts
