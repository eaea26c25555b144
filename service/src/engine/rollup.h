// What one scan counts as in the audience rollup: its profile (the fields
// the verdict engine reads, memory and free space in whole GB as it judges
// them, as compact JSON) and the facets that profile
// counts toward (the verdict lines of each product and one value per
// distribution, judged once when counted). The storage adds and takes back
// what is decided here; the figures are read from the facets.
#pragma once

#include "day_counts.h"
#include "distributions.h"
#include "requirements.h"
#include "verdict.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The profile of one upload.
std::string profileOf(const nlohmann::json &document);

// Judges profiles into facets. Each processor and adapter name is judged
// once (a bounded cache); safe on several threads.
class Rollup {
public:
  explicit Rollup(const Requirements &requirements);
  Rollup(const Rollup &) = delete;
  Rollup &operator=(const Rollup &) = delete;

  // What judged the facets: when it changes, they are counted anew from
  // the profiles.
  std::string fingerprint() const;

  std::vector<std::string> facets(const std::string &profile);

  // The facet rows of the days in `profiles` and `facets` as this rollup
  // judges them: a day's stored facets where `judge` is this rollup's
  // fingerprint and they count every scan of the day's profiles, else the
  // day's profiles judged here anew. So a release is never made of another
  // file's verdicts, nor of facets that miss scans an instance judging by
  // another file stored meanwhile (it adds profiles alone).
  DayCounts ownFacets(const DayCounts &profiles, const DayCounts &facets, const std::string &judge);

private:
  std::vector<Judged> judged(const std::vector<std::string> &names, Part part, Chassis chassis,
                             const std::vector<std::string> &processorNames = {});

  const Requirements &requirements_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Judged>> cpus_, gpus_;
};

// The facets' vocabulary, shared with the figures read from them.

// A facet as the rollup keeps it: a JSON array, compact.
std::string facetText(const nlohmann::json &facet);

// The facet every scan counts toward once.
extern const std::string scansFacet;

// The verdicts and the parts of a verdict facet, in the figures' order.
extern const std::vector<std::string> verdictOrder;
extern const std::vector<std::string> partOrder;
