/*
 * Turns the text of /proc/<pid>/stat into CPU seconds, for one process or for a process with its
 * descendants. Both entry points go through the same parser, which leaves the time at -1 when a
 * line can't be read in full. The tree total takes one pass over /proc to note times and parent
 * links, then walks down from the root.
 */
#include "process_cpu.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::present_bench {
namespace {

struct StatLine {
  int parent = 0;
  double cpu_seconds = -1;
};

StatLine read_stat(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields are counted after its last ')'.
  StatLine out;
  const auto close = text.rfind(')');
  // The two characters are the parenthesis and the blank after it; substr would throw on a start
  // beyond the end.
  if (close == std::string::npos || close + 2 > text.size()) return out;
  std::istringstream fields(text.substr(close + 2));
  std::string state, field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 is the state, 4 the parent; fields 5 to 13 come before utime (14) and stime (15).
  if (!(fields >> state >> out.parent)) return out;
  for (int i = 5; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> utime >> stime)) return out;
  // Both counts are in clock ticks: at 100 ticks a second, utime 250 and stime 50 give 3.0
  // seconds.
  out.cpu_seconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  return out;
}

}  // namespace

double process_cpu_seconds(int pid) {
  return read_stat(std::to_string(pid)).cpu_seconds;
}

double process_tree_cpu_seconds(int pid) {
  std::map<int, std::vector<int>> children;
  std::map<int, double> cpu;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const StatLine line = read_stat(name);
    // A process can end between the listing and the read; it is then left out.
    if (line.cpu_seconds < 0) continue;
    const int id = std::atoi(name.c_str());
    cpu[id] = line.cpu_seconds;
    children[line.parent].push_back(id);
  }
  // An unreadable root gives -1, not a sum of 0.
  if (!cpu.count(pid)) return -1;
  double total = 0;
  std::vector<int> open = {pid};
  while (!open.empty()) {
    const int id = open.back();
    open.pop_back();
    total += cpu[id];
    for (int child : children[id]) open.push_back(child);
  }
  return total;
}

}  // namespace orvane::present_bench
