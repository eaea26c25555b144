// The vendor's audience figures: what share of the scanned PCs can run each
// product, and what they are made of. Built from the rollup, never from the
// stored documents; no identifier and no time finer than a day leaves here.
#pragma once

#include "privacy.h"
#include "request_limits.h"
#include "requirements.h"
#include "storage.h"
#include "verdict.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// What the rollup keeps of one upload: the fields the verdicts and the
// distributions need, memory rounded to the GB and free space to a bucket,
// as compact JSON.
std::string profileOf(const nlohmann::json &document);

// Judges profiles into the rollup's facets: the verdict lines of each
// product, and the value each distribution counts. Each processor and
// adapter name is judged once (a bounded cache); safe on several threads.
class AudienceJudge {
public:
  explicit AudienceJudge(const Requirements &requirements);
  AudienceJudge(const AudienceJudge &) = delete;
  AudienceJudge &operator=(const AudienceJudge &) = delete;

  // The rules the storage counts with; they refer to this judge.
  RollupRules rules();

  std::vector<std::string> facets(const std::string &profile);

private:
  std::vector<Judged> judged(const std::string &names, Part part, Chassis chassis);

  const Requirements &requirements_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Judged>> cpus_, gpus_;
};

// A UTC day "YYYY-MM-DD" as days since 1970-01-01, and back.
std::optional<std::int64_t> parseDay(std::string_view text);
std::string formatDay(std::int64_t day);

// The cells one scan touches on its day: what each cell's noise is scaled
// to, so that the whole of one scan is protected at the chosen epsilon.
int cellsPerScan(const Requirements &requirements);

// The figures for the days from `fromDay` to `toDay` (none when `toDay`
// comes first) from their facet rows: scans per day, the verdict counts per product (overall and
// per part), each product's shortfalls by part and its verdicts' trend, and the distributions. Every figure is the sum of its days' noisy cells (`noise`), with
// its 95 % interval and its share of all scans; a distribution names a value from its public list
// only when its total stands clear of the noise, and folds the rest into "other".
nlohmann::json audienceJson(const std::vector<RollupRow> &rows, const Requirements &requirements,
                            std::int64_t fromDay, std::int64_t toDay, const CellNoise &noise);
