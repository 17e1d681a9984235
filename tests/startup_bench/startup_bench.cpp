// From exec to the page's first paint, and the resident memory of all processes 10 s after start (or
// a second after the first paint, where that comes later):
// the program against its floor, a bare GTK window with a WebKit view serving the same files from
// the same scheme (orvane_bare_view, with WebKit's defaults and with compositing off). Runs
// alternate between the three so that a change in the machine's load touches all of them; the
// medians and the program's ratios to each floor are printed at the end.
//
//   orvane_startup_bench --ours build/release/bin/orvane-desktop --bare build/release/bin/orvane_bare_view
//                        [--rounds 5] [--settle 10]
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "window_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using orvane::startup_bench::find_window;
using orvane::startup_bench::tree_resident_kib;
using orvane::startup_bench::window_painted;

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> mapSeconds, paintSeconds, residentMib;
};

struct Run {
  double mapSeconds = -1, paintSeconds = -1, residentMib = -1;
};

// Every run gets empty home, data, cache and runtime folders, so no run finds what another left.
pid_t start(const Subject& subject, const fs::path& home) {
  for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : subject.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

Run measure(Display* display, const Subject& subject, const fs::path& home, double settle) {
  Run run;
  const auto t0 = Clock::now();
  const pid_t pid = start(subject, home);
  unsigned long window = 0;
  // The first paint is waited for up to a limit only a broken start reaches.
  constexpr double kPaintLimit = 120;
  while (since(t0) < kPaintLimit) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before it painted\n", subject.name.c_str());
      return run;
    }
    if (window == 0) {
      window = find_window(display, pid);
      if (window != 0) run.mapSeconds = since(t0);
    }
    if (window != 0 && run.paintSeconds < 0 && window_painted(display, window)) {
      run.paintSeconds = since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Memory once the start is over: `settle` seconds after exec, or a second after the first paint
  // where a loaded machine paints later than that.
  const double sampleAt = std::max(settle, run.paintSeconds + 1);
  std::this_thread::sleep_until(t0 +
                                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sampleAt)));
  run.residentMib = static_cast<double>(tree_resident_kib(pid)) / 1024.0;
  stop(pid);
  return run;
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ours, bare;
  int rounds = 5;
  double settle = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--ours") ours = fs::absolute(argv[i + 1]);
    if (flag == "--bare") bare = fs::absolute(argv[i + 1]);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (flag == "--settle") settle = std::atof(argv[i + 1]);
  }
  if (ours.empty() || bare.empty() || rounds < 1) {
    std::fprintf(stderr, "usage: %s --ours PROGRAM --bare BARE_VIEW [--rounds N] [--settle SECONDS]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  // A window may go between listing and looking at it; that is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::vector<Subject> subjects = {{"ours", {ours}, {}, {}, {}},
                                   {"bare", {bare}, {}, {}, {}},
                                   {"bare, no compositing", {bare, "--no-compositing"}, {}, {}, {}}};
  char pattern[] = "/tmp/orvane-startup-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < subjects.size(); ++k) {
      // Each round starts with the next subject, so none always runs first.
      Subject& s = subjects[(k + r) % subjects.size()];
      const Run run = measure(display, s, work / (std::to_string(r) + "-" + std::to_string(k)), settle);
      s.mapSeconds.push_back(run.mapSeconds);
      s.paintSeconds.push_back(run.paintSeconds);
      s.residentMib.push_back(run.residentMib);
      std::printf("round %d  %-22s map %6.2f s  first paint %6.2f s  resident %7.1f MiB\n", r + 1, s.name.c_str(),
                  run.mapSeconds, run.paintSeconds, run.residentMib);
      std::fflush(stdout);
    }
  }
  fs::remove_all(work);
  std::printf("\nMedians of %d rounds:\n", rounds);
  for (const Subject& s : subjects)
    std::printf("  %-22s map %6.2f s  first paint %6.2f s  resident %7.1f MiB\n", s.name.c_str(), median(s.mapSeconds),
                median(s.paintSeconds), median(s.residentMib));
  const Subject& o = subjects[0];
  for (size_t f = 1; f < subjects.size(); ++f) {
    const Subject& b = subjects[f];
    std::printf("ours / %-22s first paint %5.2f  resident %5.2f  (target <= 1.10 each)\n", b.name.c_str(),
                median(o.paintSeconds) / median(b.paintSeconds), median(o.residentMib) / median(b.residentMib));
  }
  XCloseDisplay(display);
  return 0;
}
