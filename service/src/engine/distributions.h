// The distributions of the audience figures, one row each: what a scan's
// value is, which values may be released by name, and how the figures
// show them. The rollup's facets, the released cells and the answer's
// sections are all read from this table, so a distribution is added by
// adding its row (and its words in the page's strings files).
#pragma once

#include "catalogue.h"
#include "models.h"
#include "profile.h"
#include "requirements.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// The revision of the facets a scan counts toward (these rows' values and
// the rollup's verdict and level facets), kept beside the rows.
extern const int facetsRevision;

// What a distribution reads of one scan: its stored profile and its
// processor and graphics as judged for each product.
struct ScanFacts {
  const Profile &profile;
  const std::vector<Judged> &cpu;
  const std::vector<Judged> &gpu;
  const Requirements &requirements;
};

struct Distribution {
  const char *kind; // the facet's and the answer's name for it
  // The scan's value: one of `values`, or "unknown", or "other".
  std::string (*value)(const ScanFacts &scan);
  // The public list of values it may release by name; "unknown" and
  // "other" follow it in every domain.
  std::vector<std::string> (*values)(const Requirements &requirements);
  // Named in the list's order (buckets, yes and no); else the most common
  // first.
  bool ordered;
  // A distribution of catalogue models: each named value is a model's key,
  // answered with its name and its verdict per product.
  std::optional<Part> models;
};

// Every distribution, in the figures' order.
extern const std::span<const Distribution> distributions;

// The row of `kind`, or none.
const Distribution *distributionOf(const std::string &kind);

// The distributions a scan counts a value in, in the figures' order.
extern const std::vector<std::string> distributionKinds;

// The values a distribution may release, each with a cell every day; the
// values outside it count as "other". None for a kind of no row.
std::vector<std::string> domainOf(const std::string &kind, const Requirements &requirements);
