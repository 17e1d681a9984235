#pragma once
// A broken contract between the core and the bindings: nothing may unwind into the core, so the
// process ends on the spot with the text of the check that failed.
#include <string_view>

namespace halvex::stream {

[[noreturn]] void fatal(std::string_view text) noexcept;

}  // namespace halvex::stream
