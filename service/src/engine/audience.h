// The vendor's audience figures: what share of the scanned PCs can run each
// product, and what they are made of. Built from the rollup's facet counts,
// never from the stored documents; no identifier and no time finer than a
// day leaves here.
#pragma once

#include "day_counts.h"
#include "privacy.h"
#include "request_limits.h"
#include "requirements.h"

#include <nlohmann/json.hpp>

#include <compare>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A UTC day "YYYY-MM-DD" as days since 1970-01-01, and back.
std::optional<std::int64_t> parseDay(std::string_view text);
std::string formatDay(std::int64_t day);

// The cells one scan touches on its day: what each cell's noise is scaled
// to, so that the whole of one scan is protected at the chosen epsilon.
int cellsPerScan(const Requirements &requirements);

// What a released cell counts on a day.
enum class Cell {
  Scans,            // every scan
  Overall,          // a product's headline verdict `value`
  Part,             // a product's `part` line with verdict `value`
  AloneMinimum,     // `part` alone keeps a product's scan from the minimum
  AloneRecommended, // `part` alone keeps it from the recommended
  Distribution,     // the distribution `part` ("cpu", "memory" …) has `value`
  Level,            // a product that states its levels: the highest met is `value`
  NextAlone,        // `part` alone keeps a scan from a product's level `value`
};

struct CellKey {
  Cell cell;
  std::string product;
  std::string part;
  std::string value;

  // The text that keys the cell's noise. It never changes for a cell: a
  // new text would draw its noise anew, and comparing the two releases
  // would average the noise away.
  std::string name() const;

  auto operator<=>(const CellKey &) const = default;
};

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
};
using Releases = std::vector<std::shared_ptr<const DayRelease>>;

// The number a cell's name is known by in this process, made on first use;
// or, for findCellId, none when no release has the name.
std::uint32_t cellId(const std::string &name);
std::optional<std::uint32_t> findCellId(const std::string &name);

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

// The figures for the days from `fromDay` to `toDay` (none when `toDay`
// comes first), summed from their releases alone: scans per day, the
// verdict counts per product (overall and per part, and from which day the
// product was released), each product's shortfalls by part and its
// verdicts' trend, and the distributions; the runs of days released alike
// and whether other requirements judged some of them. Every figure comes
// with a 95 % interval that holds and its share; a distribution names a
// value from its public list only when its total stands clear of the
// noise, and folds the rest into "other". `current`: the ε and cells per
// scan stated when no day is in the range.
nlohmann::json audienceJson(const Releases &releases, const Requirements &requirements,
                            std::int64_t fromDay, std::int64_t toDay, const CellNoise &current);
