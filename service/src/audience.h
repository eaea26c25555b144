// The vendor's audience figures: what share of the scanned PCs can run each
// product, and what they are made of. Built from the rollup, never from the
// stored documents; no identifier and no time finer than a day leaves here.
#pragma once

#include "requirements.h"
#include "storage.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// What the rollup keeps of one upload: the fields the verdicts and the
// distributions need, memory rounded to the GB and free space to a bucket,
// as compact JSON.
std::string profileOf(const nlohmann::json &document);

// A UTC day "YYYY-MM-DD" as days since 1970-01-01, and back.
std::optional<std::int64_t> parseDay(std::string_view text);
std::string formatDay(std::int64_t day);

constexpr std::int64_t maxAudienceDays = 366;

// The figures for the days from `fromDay` to `toDay`: scans per day, the
// verdict counts per product (overall and per part) and the distributions,
// every group under `minCount` scans folded into "other".
nlohmann::json audienceJson(const std::vector<RollupRow> &rows, const Requirements &requirements,
                            std::int64_t fromDay, std::int64_t toDay, std::int64_t minCount);
