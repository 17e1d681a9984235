#include "line_output.h"

#include <cstdio>

namespace orvane::cmd {

void LineOutput::write(const nlohmann::ordered_json& object) {
  // Invalid UTF-8 from a body must not end the program; it is shown replaced.
  std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  // The process may end with _exit, which flushes nothing.
  std::fflush(stream_);
}

}  // namespace orvane::cmd
