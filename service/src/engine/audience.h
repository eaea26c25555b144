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
#include <optional>
#include <string>
#include <string_view>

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

// The figures for the days from `fromDay` to `toDay` (none when `toDay`
// comes first) from their facet rows: scans per day, the verdict counts per
// product (overall and per part), each product's shortfalls by part and its
// verdicts' trend, and the distributions. Every figure is the sum of its
// days' noisy cells (`noise`), with its 95 % interval and its share of all
// scans; a distribution names a value from its public list only when its
// total stands clear of the noise, and folds the rest into "other".
nlohmann::json audienceJson(const DayCounts &rows, const Requirements &requirements,
                            std::int64_t fromDay, std::int64_t toDay, const CellNoise &noise);
