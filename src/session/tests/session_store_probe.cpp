// Test program: one session-store operation against the real Secret Service of the environment,
// with the fallback file under XDG_DATA_HOME. Prints the outcome and every warning, one per line.
// `--limit-ms N` first sets the time limit of each call to the store.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging/tests/log_capture.h"
#include "session/libsecret_store.h"
#include "session/session_store.h"

int main(int argc, char** argv) {
  using namespace orvane;
  auto& capture = testing::LogCapture::install();
  auto limit = session::LibsecretStore::kCallLimit;
  if (argc > 2 && std::string(argv[1]) == "--limit-ms") {
    limit = std::chrono::milliseconds(std::atoi(argv[2]));
    argc -= 2;
    argv += 2;
  }
  session::LibsecretStore secrets(limit);
  session::SessionStore store(secrets, session::session_file_path());
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "get") {
    auto value = store.read();
    std::printf("%s\n", value ? ("value:" + *value).c_str() : "none");
  } else if (op == "set" && argc > 2) {
    auto stored = store.store(argv[2]);
    std::printf("%s\n", stored.has_value() ? "ok" : ("error:" + stored.error()).c_str());
  } else if (op == "clear") {
    store.clear();
    std::printf("cleared\n");
  } else {
    std::fprintf(stderr, "usage: session_store_probe [--limit-ms N] get | set VALUE | clear\n");
    return 2;
  }
  for (const auto& e : capture.events()) {
    if (e.level == logging::Level::Warn) std::printf("warn:%s\n", e.message.c_str());
  }
  return 0;
}
