#pragma once
// The codes a stream ends with and the reasons the page shows for them.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::stream {

inline constexpr std::int32_t kEndNormal = 0;
inline constexpr std::int32_t kEndStalled = -1001;

// The reason text of a known end code; none for 0 and every other code.
std::optional<std::string> end_code_reason(std::int32_t code);

// The info line logged when the engine reports that the connection ended with this code.
std::string termination_log_line(std::int32_t code);

}  // namespace orvane::stream
