// A day's release of the audience figures: every cell's noisy count,
// drawn once, stored as text and read back; and the releases read so far.
#pragma once

#include "cells.h"
#include "day.h"
#include "day_counts.h"
#include "privacy.h"
#include "requirements.h"
#include "result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One day's audience figures, released once: every cell's noisy count and
// what it was released under. Kept by the storage as text and never
// computed again: a delete, retention, a new ε, a new product, new
// requirements or a new catalogue change only the days released after.
struct DayRelease {
  std::int64_t day = 0;
  double epsilon = 0;
  int cellsPerScan = 0;
  std::string requirements; // the fingerprint of the requirements and catalogue that judged it
  std::vector<std::string> products;
  int generation = 1; // one more each time an operator releases the day anew
  double spent = 0;   // the ε spent on the day's scans over all its releases
  // The noisy counts, by cell id (cellId), in id order.
  std::vector<std::pair<std::uint32_t, std::int64_t>> cells;

  // A cell's noisy count, or none when the release has no such cell.
  std::optional<std::int64_t> scans(std::uint32_t id) const;
  // Whether `product` was judged in this release.
  bool releasedWith(const std::string &product) const;
};
using Releases = std::vector<std::shared_ptr<const DayRelease>>;

// Releases `day` from its facet rows under `requirements` and `noise`:
// every cell of every product and every value of every distribution,
// counted or not, each with its noise. `before`: the day's earlier release
// when an operator releases it anew (its noise is drawn afresh, and the ε
// spent on the day adds up).
DayRelease releaseDay(std::int64_t day, const DayCounts &rows, const Requirements &requirements,
                      const CellNoise &noise, const DayRelease *before = nullptr);

// A release as the storage keeps it, and back.
std::string releaseText(const DayRelease &release);
Result<DayRelease> parseRelease(std::int64_t day, std::string_view text);

// The releases read so far: they never change, so each is read and parsed
// once. Safe on several threads.
class ReleaseCache {
public:
  // About 60 MB at the most; more days than any caller may ask for, so
  // that no day is dropped between being cached and being answered from.
  static constexpr std::size_t cachedDays = 2000;

  // The days from `fromDay` to `toDay` not held.
  std::vector<std::int64_t> missing(std::int64_t fromDay, std::int64_t toDay) const;
  void add(std::shared_ptr<const DayRelease> release);
  // The releases held from `fromDay` to `toDay`, in day order.
  Releases range(std::int64_t fromDay, std::int64_t toDay) const;

private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<const DayRelease>> byDay_;
};
