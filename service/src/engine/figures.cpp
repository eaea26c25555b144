/*
 * Adds up a range's released daily cells once, at construction, into totals indexed by cell id,
 * and keeps a table of day pointers for sums over fewer days. Every sum carries the number of
 * cells added, since the interval methods turn that number and the range's largest noise parameter
 * into a width. Shares, JSON answers and the clearness test build on those widths. The day
 * pointers are borrowed, so the releases must outlive the object.
 */
#include "figures.h"

#include "privacy.h"
#include "rollup.h"

#include <algorithm>
#include <cmath>

namespace {

using json = nlohmann::json;

// What a share's interval may leave out on each of its two counts: the
// union of the two misses stays within the 5 % every interval states.
constexpr double shareOutside = 0.025;

} // namespace

std::int64_t shown(const Figure &figure) { return std::max<std::int64_t>(0, figure.scans); }

double shareOf(std::int64_t part, std::int64_t whole) {
  // Raising the whole to at least 1 avoids a division by zero: 0 of 0 gives 0, 1 of 3 gives
  // 0.3333, and 5 of 4 is held at 1.
  double share = double(part) / double(std::max<std::int64_t>(1, whole));
  return std::round(10000 * std::min(1.0, share)) / 10000;
}

const Figure &Verdicts::of(const std::string &verdict) const {
  // The position in verdictOrder is the index, so the name must be listed there and the figures
  // filled in that order, as verdicts() does.
  return figures[std::find(verdictOrder.begin(), verdictOrder.end(), verdict) -
                 verdictOrder.begin()];
}

Release::Release(const Releases &days, std::int64_t fromDay, std::int64_t toDay)
    : fromDay(fromDay), toDay(toDay) {
  // Both ends belong to the range, so days 10 to 12 need three slots; a reversed range gets none.
  byDay_.assign(std::size_t(std::max<std::int64_t>(0, toDay - fromDay + 1)), nullptr);
  for (const auto &day : days)
    if (day && day->day >= fromDay && day->day <= toDay) {
      byDay_[std::size_t(day->day - fromDay)] = day.get();
      // Keeping the largest parameter makes one width wide enough for every day in the range.
      a_ = std::max(a_, noiseParameter(day->epsilon, day->cellsPerScan));
      for (const auto &[id, scans] : day->cells) {
        if (id >= totals_.size())
          totals_.resize(id + 1);
        totals_[id].scans += scans;
        // A cell counts even when its scans are 0, because its noise is part of the sum.
        ++totals_[id].cells;
      }
    }
}

Figure Release::figure(const CellKey &key) const {
  std::optional<std::uint32_t> id = findCellId(key.name());
  return id && *id < totals_.size() ? totals_[*id] : Figure();
}

Figure Release::figure(const CellKey &key, std::int64_t from, std::int64_t to) const {
  std::optional<std::uint32_t> id = findCellId(key.name());
  Figure figure;
  for (std::int64_t day = from; id && day <= to; ++day)
    if (const DayRelease *release = on(day))
      if (std::optional<std::int64_t> scans = release->scans(*id)) {
        figure.scans += *scans;
        ++figure.cells;
      }
  return figure;
}

Figure Release::scansWith(const std::string &product, std::int64_t from, std::int64_t to) const {
  std::optional<std::uint32_t> id = findCellId(CellKey{Cell::Scans, "", "", ""}.name());
  Figure figure;
  // Days released without the product are skipped even if they have scans, so the whole covers the
  // same days as the product's verdicts.
  for (std::int64_t day = from; id && day <= to; ++day)
    if (const DayRelease *release = on(day); release && release->releasedWith(product))
      if (std::optional<std::int64_t> scans = release->scans(*id)) {
        figure.scans += *scans;
        ++figure.cells;
      }
  return figure;
}

Verdicts Release::verdicts(const std::string &product, const std::string &part, std::int64_t from,
                           std::int64_t to) const {
  Verdicts verdicts;
  for (const std::string &verdict : verdictOrder)
    verdicts.figures.push_back(figure(verdictCell(product, part, verdict), from, to));
  return verdicts;
}

double Release::interval(std::size_t cells, double outside) const {
  // The inserted 0 is a placeholder, replaced at once when the key is new. Cached widths stay
  // valid because a_ does not change after construction.
  auto [known, fresh] = intervals_.try_emplace({cells, outside}, 0);
  if (fresh)
    known->second = noiseInterval(a_, cells, outside);
  return double(known->second);
}

double Release::shareInterval(const Figure &part, const Figure &whole) const {
  double count = double(shown(part)), of = double(shown(whole));
  double partWidth = interval(part.cells, shareOutside);
  double wholeWidth = interval(whole.cells, shareOutside);
  double share = std::min(1.0, count / std::max(1.0, of));
  // With 50 of 200 and widths of 10 and 20, the share is 0.25, low is 40/220 and high is 60/180.
  // The larger distance, 0.08333, is rounded up to 0.0834 so that rounding never narrows the
  // interval.
  double low = std::max(0.0, count - partWidth) / std::max(1.0, of + wholeWidth);
  // If the whole could be under one scan, the quotient would explode or turn negative, so the
  // share may be anything up to 1.
  double high = of - wholeWidth < 1 ? 1 : std::min(1.0, (count + partWidth) / (of - wholeWidth));
  return std::ceil(10000 * std::max(share - low, high - share)) / 10000;
}

// This is the standard deviation of two-sided geometric noise with ratio a_: 0.5 gives 2.
double Release::cellDeviation() const { return std::sqrt(2 * a_) / (1 - a_); }

json Release::amount(const Figure &figure, const Figure &whole) const {
  return {{"scans", shown(figure)},
          {"interval", interval(figure.cells)},
          {"share", shareOf(shown(figure), shown(whole))},
          {"shareInterval", shareInterval(figure, whole)}};
}

json Release::named(const std::string &value, const Figure &figure, const Figure &whole) const {
  json out = {{"value", value}};
  out.update(amount(figure, whole));
  return out;
}

bool Release::clear(const Figure &figure, const Figure &whole) const {
  double share = shareOf(shown(figure), shown(whole));
  return double(shown(figure)) > interval(figure.cells) && share > shareInterval(figure, whole);
}

// The index is not checked, so callers must keep the day within fromDay and toDay.
const DayRelease *Release::on(std::int64_t day) const { return byDay_[std::size_t(day - fromDay)]; }
