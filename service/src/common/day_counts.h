// Counts by UTC day and key: what the audience rollup keeps and the
// figures are read from. A day is a number of days since 1970-01-01.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::int64_t secondsPerDay = 86400;

struct DayCount {
  std::int64_t day;
  std::string key;
  std::int64_t scans;
};
using DayCounts = std::vector<DayCount>;

// The UTC day of `time`.
inline std::int64_t dayOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count() /
         secondsPerDay;
}
