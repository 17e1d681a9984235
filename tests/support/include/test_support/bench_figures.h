#pragma once
// What the benchmarks print beside their figures: the median of a run's turns, and the machine's
// load averages, so a figure can be read against how busy the machine was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

// The median of the values; 0 when there are none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The 1-, 5- and 15-minute load averages, as "1.28 3.78 6.80"; empty when they cannot be read.
inline std::string load_average() {
  double load[3];
  if (getloadavg(load, 3) != 3) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace test_support
