// The vendor's audience figures: what share of the scanned PCs can run each
// product, and what they are made of. Built from the rollup's facet counts,
// never from the stored documents; no identifier and no time finer than a
// day leaves here.
#pragma once

#include "cells.h"
#include "privacy.h"
#include "release.h"
#include "request_limits.h"
#include "requirements.h"

#include <nlohmann/json.hpp>

#include <cstdint>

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
