#pragma once
// The streaming core's fixed texts, checked as they cross into the bindings.
#include <cstdint>
#include <string_view>

namespace halvex::stream {

// The core's suffix of the launch query ("&corever=1").
std::string_view launch_query_parameters();
// The core's name of a connection stage, 0 to 11.
std::string_view stage_name(int32_t stage);

}  // namespace halvex::stream
