// The audience figures of one range, summed from its days' releases: each
// count the sum of its days' noisy cells as they were released, with the
// interval that holds its noise and its share of a whole.
#pragma once

#include "cells.h"
#include "release.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One released figure: the sum of its days' noisy cells.
struct Figure {
  std::int64_t scans = 0;
  std::size_t cells = 0; // noisy cells summed
};

// What the figures show of a count: never less than none.
std::int64_t shown(const Figure &figure);

// The share of `whole` scans that `part` is, to four places: never past
// the whole, which noise alone could make it.
double shareOf(std::int64_t part, std::int64_t whole);

// A product's verdicts (or one part's), in verdictOrder.
struct Verdicts {
  std::vector<Figure> figures;

  const Figure &of(const std::string &verdict) const;
};

class Release {
public:
  Release(const Releases &days, std::int64_t fromDay, std::int64_t toDay);

  // A cell's figure over the whole range.
  Figure figure(const CellKey &key) const;

  // A cell's figure over the days from `from` to `to`, within the range.
  Figure figure(const CellKey &key, std::int64_t from, std::int64_t to) const;

  // The scans of the days from `from` to `to` released with `product`: the
  // whole its verdicts are shares of. Every one of its verdicts, and every
  // part's, counts each of those scans once, but their sum adds the noise
  // of five cells where the scans cell has one.
  Figure scansWith(const std::string &product, std::int64_t from, std::int64_t to) const;

  Verdicts verdicts(const std::string &product, const std::string &part, std::int64_t from,
                    std::int64_t to) const;

  // All but `outside` of the noise of a sum of `cells` noisy cells lies
  // within this of it: taken at the noisiest day's parameter.
  double interval(std::size_t cells, double outside = 0.05) const;

  // The half-width around the share `part` is of `whole` that holds the
  // true share 95 % of the time or more: the share taken at the far ends of
  // both counts' intervals.
  double shareInterval(const Figure &part, const Figure &whole) const;

  // The standard deviation of the noisiest day's cells.
  double cellDeviation() const;

  // A figure as the answer gives it: scans and interval, and its share of
  // `whole` with the share's interval.
  nlohmann::json amount(const Figure &figure, const Figure &whole) const;

  // The same, named.
  nlohmann::json named(const std::string &value, const Figure &figure, const Figure &whole) const;

  // Whether a figure stands clear of its noise, as a count and as a share
  // of `whole`: neither interval reaches 0.
  bool clear(const Figure &figure, const Figure &whole) const;

  // The day's release, or none.
  const DayRelease *on(std::int64_t day) const;

  const std::int64_t fromDay, toDay;

private:
  std::vector<const DayRelease *> byDay_;
  std::vector<Figure> totals_; // by cell id
  double a_ = 0;
  mutable std::map<std::pair<std::size_t, double>, std::int64_t> intervals_;
};
