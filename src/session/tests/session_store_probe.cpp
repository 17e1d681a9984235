// Test program: one session-store operation against the real Secret Service of the environment,
// with the fallback file under XDG_DATA_HOME. Prints the outcome and every warning, one per line.
// The "-hex" forms take and print the value as hexadecimal bytes, for values a command line cannot
// carry (a NUL character). `--limit-ms N` first sets the time limit of each call to the store.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/hex.h"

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
  } else if (op == "get-hex") {
    auto value = store.read();
    std::printf("%s\n", value ? ("value:" + base::to_hex(*value)).c_str() : "none");
  } else if ((op == "set" || op == "set-hex") && argc > 2) {
    std::string value = argv[2];
    if (op == "set-hex") {
      const auto bytes = base::from_hex(value).value_or(std::vector<uint8_t>{});
      value.assign(bytes.begin(), bytes.end());
    }
    auto stored = store.store(value);
    std::printf("%s\n", stored.has_value() ? "ok" : ("error:" + stored.error()).c_str());
  } else if (op == "clear") {
    store.clear();
    std::printf("cleared\n");
  } else {
    std::fprintf(stderr, "usage: session_store_probe [--limit-ms N] get | get-hex | set VALUE | set-hex HEX | clear\n");
    return 2;
  }
  for (const auto& e : capture.events()) {
    if (e.level == logging::Level::Warn) std::printf("warn:%s\n", e.message.c_str());
  }
  return 0;
}
