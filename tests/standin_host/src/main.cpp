// orvane-standin-host: see usage_text() in options.cpp, and the profile table in profiles.h.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "host.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
// A handler may portably do little more than set such a flag; the main loop looks at it on each
// pass.
volatile sig_atomic_t g_signalled = 0;
void on_signal(int) {
  g_signalled = 1;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  standin::ParsedOptions parsed = standin::parse_options(args);
  if (parsed.help) {
    // For help, the error field carries the usage text, which goes to standard output with status
    // 0.
    std::fputs(parsed.error.c_str(), stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "orvane-standin-host: %s\n", parsed.error.c_str());
    return 2;
  }
  const standin::Options& o = *parsed.options;
  std::FILE* log_file = stderr;
  if (!o.log_path.empty()) {
    log_file = std::fopen(o.log_path.c_str(), "a");
    if (!log_file) {
      std::fprintf(stderr, "orvane-standin-host: cannot open log %s\n", o.log_path.c_str());
      return 2;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Writing to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // The encoders' own chatter would land between the log's JSON lines on standard error.
  av_log_set_level(AV_LOG_ERROR);
  standin::EventLog log(log_file);
  int code = 0;
  {
    // The inner scope destroys the host before the log file is closed below, while the log it
    // refers to still exists.
    standin::Host host(o, log);
    std::string error;
    if (!host.open(&error)) {
      // A failed open also gives one JSON line on standard output, where a reader would otherwise
      // wait for the start line.
      std::printf("%s\n", standin::Json().str("error", error).text().c_str());
      std::fflush(stdout);
      log.emit("error", standin::Json().str("error", error));
      return 1;
    }
    host.start();
    std::printf("%s\n", host.start_line().c_str());
    // Standard output is fully buffered on a pipe, so without the flush the reader would not get
    // the line yet.
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.max_seconds);
    std::string pending;
    bool stdin_open = true, quit = false;
    while (!quit && !g_signalled) {
      if (std::chrono::steady_clock::now() >= deadline) {
        log.emit("timeout", standin::Json().num("max_seconds", o.max_seconds));
        code = 3;
        break;
      }
      if (!stdin_open) {
        // A closed input polls as readable at once, so from here on the loop just sleeps 100 ms
        // between its checks.
        poll(nullptr, 0, 100);
        continue;
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      // A signal interrupts poll with -1, which leads back to the loop condition and the flag.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        stdin_open = false;
        if (o.exit_on_eof) break;
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      // A read can end inside a line or hold several. After "a\nb", "a" runs and "b" waits in
      // pending for its newline.
      for (size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        log.emit("command", standin::Json().str("line", line));
        std::printf("%s\n", host.command(line, &quit).c_str());
        std::fflush(stdout);
      }
    }
    host.stop();
  }
  if (log_file != stderr) std::fclose(log_file);
  return code;
}
