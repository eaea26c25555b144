#include "audience.h"

#include "rollup.h"
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace {

using json = nlohmann::json;

constexpr std::size_t topNames = 50;

} // namespace

// Days from the civil date, as in Howard Hinnant's "chrono-compatible
// low-level date algorithms".
std::optional<std::int64_t> parseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m < 1 || m > 12 || d < 1 || d > monthDays[m - 1] + (m == 2 && leap))
    return std::nullopt;
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::string formatDay(std::int64_t day) {
  day += 719468;
  std::int64_t era = (day >= 0 ? day : day - 146096) / 146097;
  std::int64_t dayOfEra = day - era * 146097;
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t mp = (5 * dayOfYear + 2) / 153;
  int d = int(dayOfYear - (153 * mp + 2) / 5 + 1);
  int m = int(mp < 10 ? mp + 3 : mp - 9);
  std::int64_t y = yearOfEra + era * 400 + (m <= 2);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return text;
}

int cellsPerScan(const Requirements &requirements) {
  // The day's scan count; each product's headline, its seven lines and the
  // part that alone keeps it from each level; for a product that states its
  // levels, the highest met and the part that alone keeps it from the next;
  // one value of each distribution.
  int cells = 1 + int(distributionKinds.size());
  for (const Product &product : requirements.products)
    cells += 1 + int(partOrder.size()) + 2 + (product.statedLevels ? 2 : 0);
  return cells;
}

std::string CellKey::name() const {
  switch (cell) {
  case Cell::Scans: return "scans";
  case Cell::Overall: return "overall\n" + product + "\n" + value;
  case Cell::Part: return "part\n" + product + "\n" + part + "\n" + value;
  case Cell::AloneMinimum: return "alone-minimum\n" + product + "\n" + part;
  case Cell::AloneRecommended: return "alone-recommended\n" + product + "\n" + part;
  case Cell::Distribution: return part + "\n" + value;
  case Cell::Level: return "level\n" + product + "\n" + value;
  case Cell::NextAlone: return "next-alone\n" + product + "\n" + part + "\n" + value;
  }
  return "";
}

namespace {

// What a scan's highest level met may be, lowest first: below the lowest,
// each level's id, and unknown.
std::vector<std::string> levelValues(const Product &product) {
  std::vector<std::string> values = {"below"};
  for (const Level &level : product.levels)
    values.push_back(level.id);
  values.push_back("unknown");
  return values;
}

// The level above `value` (a scan's highest met); none at the top or for
// unknown.
std::optional<std::string> levelAbove(const Product &product, const std::string &value) {
  if (value == "below")
    return product.levels.front().id;
  for (std::size_t i = 0; i + 1 < product.levels.size(); ++i)
    if (product.levels[i].id == value)
      return product.levels[i + 1].id;
  return std::nullopt;
}

// The cell of a product's verdict `verdict`: its headline's when `part` is
// empty, else that part's line.
CellKey verdictCell(const std::string &product, const std::string &part,
                    const std::string &verdict) {
  return part.empty() ? CellKey{Cell::Overall, product, "", verdict}
                      : CellKey{Cell::Part, product, part, verdict};
}

// The one part that keeps a scan from a level while every other part meets
// it; empty when none does, or several do, or a part could not be judged.
std::string aloneShort(const json &parts, bool recommended) {
  std::string alone;
  for (const auto &[part, verdict] : parts.items()) {
    bool meets = verdict == "recommended" || (!recommended && verdict == "minimum");
    bool falls = verdict == "below" || (recommended && verdict == "minimum");
    if (meets)
      continue;
    if (!falls || !alone.empty())
      return "";
    alone = part;
  }
  return alone;
}

// Every cell's true count, by day.
using TrueCounts = std::map<CellKey, std::map<std::int64_t, std::int64_t>>;

// Adds the scans of one verdict facet (["verdict", product, overall,
// {part: verdict}]) to its cells.
void countVerdicts(TrueCounts &cells, const json &facet, const DayCount &row) {
  auto product = facet[1].get<std::string>();
  cells[verdictCell(product, "", facet[2].get<std::string>())][row.day] += row.scans;
  for (const auto &[part, verdict] : facet[3].items())
    if (verdict.is_string())
      cells[verdictCell(product, part, verdict.get<std::string>())][row.day] += row.scans;
  for (bool recommended : {false, true})
    if (std::string part = aloneShort(facet[3], recommended); !part.empty())
      cells[{recommended ? Cell::AloneRecommended : Cell::AloneMinimum, product, part, ""}]
           [row.day] += row.scans;
}

// Adds the scans of one level facet (["level", product, level, alone]).
void countLevels(TrueCounts &cells, const json &facet, const DayCount &row) {
  auto product = facet[1].get<std::string>();
  cells[{Cell::Level, product, "", facet[2].get<std::string>()}][row.day] += row.scans;
  if (std::string alone = facet[3].get<std::string>(); !alone.empty())
    cells[{Cell::NextAlone, product, alone, facet[2].get<std::string>()}][row.day] += row.scans;
}

// The cells the facet rows count toward; a row of no known shape counts
// toward none.
TrueCounts countCells(const DayCounts &rows) {
  TrueCounts cells;
  for (const DayCount &row : rows) {
    if (row.key == scansFacet) {
      cells[{Cell::Scans, "", "", ""}][row.day] += row.scans;
      continue;
    }
    json facet = json::parse(row.key, nullptr, false);
    if (!facet.is_array() || facet.size() < 2 || !facet[0].is_string() || !facet[1].is_string())
      continue;
    if (facet[0] == "verdict" && facet.size() == 4 && facet[2].is_string() && facet[3].is_object())
      countVerdicts(cells, facet, row);
    else if (facet[0] == "level" && facet.size() == 4 && facet[2].is_string() &&
             facet[3].is_string())
      countLevels(cells, facet, row);
    else if (facet.size() == 2)
      cells[{Cell::Distribution, "", facet[0].get<std::string>(), facet[1].get<std::string>()}]
           [row.day] += row.scans;
  }
  return cells;
}

// Ranges longer than this are drawn by the week.
constexpr std::int64_t dailyTrendDays = 62;

// One released figure: the sum of its days' noisy cells.
struct Figure {
  std::int64_t scans = 0;
  std::size_t cells = 0; // noisy cells summed
};

// What the figures show of a count: never less than none.
std::int64_t shown(const Figure &figure) { return std::max<std::int64_t>(0, figure.scans); }

// The share of `whole` scans that `part` is, to four places: never past
// the whole, which noise alone could make it.
double shareOf(std::int64_t part, std::int64_t whole) {
  double share = double(part) / double(std::max<std::int64_t>(1, whole));
  return std::round(10000 * std::min(1.0, share)) / 10000;
}

// A product's verdicts (or one part's), in verdictOrder.
struct Verdicts {
  std::vector<Figure> figures;

  const Figure &of(const std::string &verdict) const {
    return figures[std::find(verdictOrder.begin(), verdictOrder.end(), verdict) -
                   verdictOrder.begin()];
  }
};

// What a share's interval may leave out on each of its two counts: the
// union of the two misses stays within the 5 % every interval states.
constexpr double shareOutside = 0.025;

// The figures of one range, summed from its days' releases: every count
// the sum of its days' noisy cells, as they were released.
class Release {
public:
  Release(const Releases &days, std::int64_t fromDay, std::int64_t toDay)
      : fromDay(fromDay), toDay(toDay) {
    byDay_.assign(std::size_t(std::max<std::int64_t>(0, toDay - fromDay + 1)), nullptr);
    for (const auto &day : days)
      if (day && day->day >= fromDay && day->day <= toDay) {
        byDay_[std::size_t(day->day - fromDay)] = day.get();
        a_ = std::max(a_, noiseParameter(day->epsilon, day->cellsPerScan));
        for (const auto &[id, scans] : day->cells) {
          if (id >= totals_.size())
            totals_.resize(id + 1);
          totals_[id].scans += scans;
          ++totals_[id].cells;
        }
      }
  }

  // A cell's figure over the whole range.
  Figure figure(const CellKey &key) const {
    std::optional<std::uint32_t> id = findCellId(key.name());
    return id && *id < totals_.size() ? totals_[*id] : Figure();
  }

  // A cell's figure over the days from `from` to `to`, within the range.
  Figure figure(const CellKey &key, std::int64_t from, std::int64_t to) const {
    std::optional<std::uint32_t> id = findCellId(key.name());
    Figure figure;
    for (std::int64_t day = from; id && day <= to; ++day)
      if (const DayRelease *release = byDay_[std::size_t(day - fromDay)])
        if (std::optional<std::int64_t> scans = release->scans(*id)) {
          figure.scans += *scans;
          ++figure.cells;
        }
    return figure;
  }

  // The scans of the days from `from` to `to` released with `product`: the
  // whole its verdicts are shares of. Every one of its verdicts, and every
  // part's, counts each of those scans once, but their sum adds the noise
  // of five cells where the scans cell has one.
  Figure scansWith(const std::string &product, std::int64_t from, std::int64_t to) const {
    std::optional<std::uint32_t> id = findCellId(CellKey{Cell::Scans, "", "", ""}.name());
    Figure figure;
    for (std::int64_t day = from; id && day <= to; ++day)
      if (const DayRelease *release = byDay_[std::size_t(day - fromDay)])
        if (std::find(release->products.begin(), release->products.end(), product) !=
            release->products.end())
          if (std::optional<std::int64_t> scans = release->scans(*id)) {
            figure.scans += *scans;
            ++figure.cells;
          }
    return figure;
  }

  Verdicts verdicts(const std::string &product, const std::string &part, std::int64_t from,
                    std::int64_t to) const {
    Verdicts verdicts;
    for (const std::string &verdict : verdictOrder)
      verdicts.figures.push_back(figure(verdictCell(product, part, verdict), from, to));
    return verdicts;
  }

  // All but `outside` of the noise of a sum of `cells` noisy cells lies
  // within this of it: taken at the noisiest day's parameter.
  double interval(std::size_t cells, double outside = 0.05) const {
    auto [known, fresh] = intervals_.try_emplace({cells, outside}, 0);
    if (fresh)
      known->second = noiseInterval(a_, cells, outside);
    return double(known->second);
  }

  // The half-width around the share `part` is of `whole` that holds the
  // true share 95 % of the time or more: the share taken at the far ends of
  // both counts' intervals.
  double shareInterval(const Figure &part, const Figure &whole) const {
    double count = double(shown(part)), of = double(shown(whole));
    double partWidth = interval(part.cells, shareOutside);
    double wholeWidth = interval(whole.cells, shareOutside);
    double share = std::min(1.0, count / std::max(1.0, of));
    double low = std::max(0.0, count - partWidth) / std::max(1.0, of + wholeWidth);
    double high = of - wholeWidth < 1 ? 1 : std::min(1.0, (count + partWidth) / (of - wholeWidth));
    return std::ceil(10000 * std::max(share - low, high - share)) / 10000;
  }

  // The standard deviation of the noisiest day's cells.
  double cellDeviation() const { return std::sqrt(2 * a_) / (1 - a_); }

  // A figure as the answer gives it: scans and interval, and its share of
  // `whole` with the share's interval.
  json amount(const Figure &figure, const Figure &whole) const {
    return {{"scans", shown(figure)},
            {"interval", interval(figure.cells)},
            {"share", shareOf(shown(figure), shown(whole))},
            {"shareInterval", shareInterval(figure, whole)}};
  }

  // The same, named.
  json named(const std::string &value, const Figure &figure, const Figure &whole) const {
    json out = {{"value", value}};
    out.update(amount(figure, whole));
    return out;
  }

  // Whether a figure stands clear of its noise, as a count and as a share
  // of `whole`: neither interval reaches 0.
  bool clear(const Figure &figure, const Figure &whole) const {
    double share = shareOf(shown(figure), shown(whole));
    return double(shown(figure)) > interval(figure.cells) && share > shareInterval(figure, whole);
  }

  // The day's release, or none.
  const DayRelease *on(std::int64_t day) const { return byDay_[std::size_t(day - fromDay)]; }

  const std::int64_t fromDay, toDay;

private:
  std::vector<const DayRelease *> byDay_;
  std::vector<Figure> totals_; // by cell id
  double a_ = 0;
  mutable std::map<std::pair<std::size_t, double>, std::int64_t> intervals_;
};

// Scans per day, each with its share of the range's: the same scans cell
// the trend's points read, so the two always agree.
json daysSection(const Release &release, const Figure &total) {
  json days = json::array();
  for (std::int64_t day = release.fromDay; day <= release.toDay; ++day) {
    json figure = {{"day", formatDay(day)}};
    figure.update(release.amount(release.figure({Cell::Scans, "", "", ""}, day, day), total));
    days.push_back(std::move(figure));
  }
  return days;
}

// A product's verdicts (or one part's), each with its share of the
// product's scans.
json verdictsSection(const Release &release, const std::string &product, const std::string &part) {
  Verdicts verdicts = release.verdicts(product, part, release.fromDay, release.toDay);
  Figure scans = release.scansWith(product, release.fromDay, release.toDay);
  json groups = json::array();
  for (std::size_t i = 0; i < verdictOrder.size(); ++i)
    groups.push_back(release.named(verdictOrder[i], verdicts.figures[i], scans));
  return groups;
}

// Each part's share below the minimum and below the recommended, and the
// share it alone holds back, all of the product's scans. Ranked by what
// most often keeps players from the recommended; a part whose shortfall
// does not stand clear of the noise is never ranked, and follows in the
// parts' order.
json shortfallsSection(const Release &release, const std::string &product) {
  Figure scans = release.scansWith(product, release.fromDay, release.toDay);
  struct Ranked {
    bool clear;
    std::int64_t scans;
    json figures;
  };
  std::vector<Ranked> ranked;
  for (const std::string &part : partOrder) {
    Verdicts lines = release.verdicts(product, part, release.fromDay, release.toDay);
    const Figure &belowMinimum = lines.of("below");
    const Figure &minimum = lines.of("minimum");
    Figure belowRecommended = {belowMinimum.scans + minimum.scans,
                               belowMinimum.cells + minimum.cells};
    Figure aloneMinimum = release.figure({Cell::AloneMinimum, product, part, ""});
    Figure aloneRecommended = release.figure({Cell::AloneRecommended, product, part, ""});
    ranked.push_back({release.clear(belowRecommended, scans), shown(belowRecommended),
                      json{{"part", part},
                           {"belowMinimum", release.amount(belowMinimum, scans)},
                           {"belowRecommended", release.amount(belowRecommended, scans)},
                           {"aloneMinimum", release.amount(aloneMinimum, scans)},
                           {"aloneRecommended", release.amount(aloneRecommended, scans)}}});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
    return a.clear != b.clear ? a.clear : a.clear && a.scans > b.scans;
  });
  json list = json::array();
  for (Ranked &entry : ranked) {
    entry.figures["ranked"] = entry.clear;
    list.push_back(std::move(entry.figures));
  }
  return list;
}

// The verdicts' shares by day, or by week over long ranges: each point's
// scans are the scans cell's over its days, as the days give them, and
// its shares are of the scans released with the product.
json trendSection(const Release &release, const std::string &product) {
  bool weekly = release.toDay - release.fromDay + 1 > dailyTrendDays;
  json points = json::array();
  for (std::int64_t from = release.fromDay; from <= release.toDay; from += weekly ? 7 : 1) {
    std::int64_t to = std::min(release.toDay, from + (weekly ? 6 : 0));
    Verdicts verdicts = release.verdicts(product, "", from, to);
    Figure scans = release.figure({Cell::Scans, "", "", ""}, from, to);
    Figure judged = release.scansWith(product, from, to);
    json shares = json::object();
    for (std::size_t i = 0; i < verdictOrder.size(); ++i)
      shares[verdictOrder[i]] = release.amount(verdicts.figures[i], judged);
    points.push_back({{"from", formatDay(from)},
                      {"to", formatDay(to)},
                      {"scans", shown(scans)},
                      {"interval", release.interval(scans.cells)},
                      {"verdicts", shares}});
  }
  return json{{"step", weekly ? "week" : "day"}, {"points", points}};
}

// The first day of the range released with `product`; none when no day
// was: figures for a product start on the first day released after it
// was added.
json productSince(const Release &release, const std::string &product) {
  for (std::int64_t day = release.fromDay; day <= release.toDay; ++day)
    if (const DayRelease *released = release.on(day))
      if (std::find(released->products.begin(), released->products.end(), product) !=
          released->products.end())
        return formatDay(day);
  return nullptr;
}

// A product that states its levels: each one's share of its scans (the
// highest level a scan meets), and for each but the top the parts that
// alone keep scans there from the level above, ranked by how often, a part
// within the noise unranked.
json levelsSection(const Release &release, const Product &product) {
  Figure scans = release.scansWith(product.name, release.fromDay, release.toDay);
  json levels = json::array();
  for (const std::string &value : levelValues(product)) {
    json group =
        release.named(value, release.figure({Cell::Level, product.name, "", value}), scans);
    for (const Level &level : product.levels)
      if (level.id == value)
        group["label"] = level.label;
    if (std::optional<std::string> above = levelAbove(product, value)) {
      std::vector<std::pair<bool, json>> parts;
      for (const std::string &part : partOrder) {
        Figure alone = release.figure({Cell::NextAlone, product.name, part, value});
        json named = {{"part", part}};
        named.update(release.amount(alone, scans));
        named["ranked"] = release.clear(alone, scans);
        parts.emplace_back(named["ranked"].get<bool>(), std::move(named));
      }
      std::stable_sort(parts.begin(), parts.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first : a.first && a.second["scans"] > b.second["scans"];
      });
      group["above"] = *above;
      group["heldBackBy"] = json::array();
      for (auto &[ranked, named] : parts)
        group["heldBackBy"].push_back(std::move(named));
    }
    levels.push_back(std::move(group));
  }
  return levels;
}

json productSection(const Release &release, const Product &product) {
  json parts = json::object();
  for (const std::string &part : partOrder)
    parts[part] = verdictsSection(release, product.name, part);
  json section = {{"name", product.name},
                  {"since", productSince(release, product.name)},
                  {"overall", verdictsSection(release, product.name, "")},
                  {"parts", parts},
                  {"shortfalls", shortfallsSection(release, product.name)},
                  {"trend", trendSection(release, product.name)}};
  if (product.statedLevels)
    section["levels"] = levelsSection(release, product);
  return section;
}

// The total a value's figure must pass to be named: past the point that
// the noise of a range's cell passes for any value of a domain of
// `domainSize` only once in a hundred queries (a Bernstein bound on the sum
// of the days' discrete Laplace noise). So no list fills with names that
// noise alone put there.
double clearOfNoise(const Release &release, std::size_t domainSize) {
  double dayCount = double(std::max<std::int64_t>(1, release.toDay - release.fromDay + 1));
  double deviation = release.cellDeviation();
  double scale = deviation / std::sqrt(2.0); // the Laplace scale
  double variance = dayCount * deviation * deviation;
  double log = std::log(double(domainSize) / 0.01);
  return scale * log + std::sqrt(scale * log * scale * log + 2 * variance * log);
}

// A named processor or adapter as the catalogue knows it: its key, its
// name and its verdict per product.
void describeModel(json &group, const std::string &kind, const Requirements &requirements) {
  const Catalogue *catalogue = requirements.products.front().catalogue;
  Part part = kind == "gpu" ? Part::Adapter : Part::Processor;
  if ((kind != "cpu" && kind != "gpu") || !catalogue)
    return;
  const Model *model = catalogue->byKey(part, group["value"].get<std::string>());
  if (!model)
    return;
  group["key"] = model->key;
  group["value"] = model->name;
  json verdicts = json::object();
  for (const Product &product : requirements.products)
    verdicts[product.name] = tierName(modelTier(*model, product, part));
  group["verdicts"] = verdicts;
}

// One distribution: the values whose totals stand clear of the noise (in
// their order, or the most common first up to topNames), then "other": the
// scans less the named values, all of them released figures already.
json distributionSection(const Release &release, const std::string &kind,
                         const Requirements &requirements, const Figure &total) {
  std::vector<std::string> domain = domainOf(kind, requirements);
  bool ordered = kind != "windows" && kind != "cpu" && kind != "gpu";
  double clear = clearOfNoise(release, domain.size());
  std::vector<std::pair<std::string, Figure>> named;
  for (const std::string &value : domain)
    if (value != "other")
      if (Figure f = release.figure({Cell::Distribution, "", kind, value}); double(f.scans) > clear)
        named.emplace_back(value, f);
  if (!ordered) {
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &a, const auto &b) { return a.second.scans > b.second.scans; });
    if (named.size() > topNames)
      named.resize(topNames);
  }
  json groups = json::array();
  Figure other = total;
  for (const auto &[value, figure] : named) {
    other = {other.scans - figure.scans, other.cells + figure.cells};
    json group = release.named(value, figure, total);
    describeModel(group, kind, requirements);
    groups.push_back(std::move(group));
  }
  groups.push_back(release.named("other", other, total));
  return groups;
}

// The range's days in runs released alike: their dates, ε, cells per
// scan, and what judged them (a prefix of the fingerprint).
json releaseRuns(const Release &release) {
  json runs = json::array();
  const DayRelease *last = nullptr;
  for (std::int64_t day = release.fromDay; day <= release.toDay; ++day) {
    const DayRelease *released = release.on(day);
    if (!released)
      continue;
    bool alike = last && last->epsilon == released->epsilon &&
                 last->cellsPerScan == released->cellsPerScan &&
                 last->requirements == released->requirements &&
                 last->products == released->products && runs.back()["to"] == formatDay(day - 1);
    if (alike) {
      runs.back()["to"] = formatDay(day);
    } else {
      runs.push_back({{"from", formatDay(day)},
                      {"to", formatDay(day)},
                      {"epsilon", released->epsilon},
                      {"cellsPerScan", released->cellsPerScan},
                      {"requirements", released->requirements.substr(0, 12)},
                      {"products", released->products}});
    }
    last = released;
  }
  return runs;
}

} // namespace

json audienceJson(const Releases &releases, const Requirements &requirements, std::int64_t fromDay,
                  std::int64_t toDay, const CellNoise &current) {
  Release release(releases, fromDay, toDay);
  Figure total = release.figure({Cell::Scans, "", "", ""});
  json products = json::array();
  for (const Product &product : requirements.products)
    products.push_back(productSection(release, product));
  json distributions = json::object();
  for (const std::string &kind : distributionKinds)
    distributions[kind] = distributionSection(release, kind, requirements, total);
  json runs = releaseRuns(release);
  // The weakest guarantee in the range: each scan is in one day's release.
  double epsilon = runs.empty() ? current.epsilon() : 0;
  int cells = runs.empty() ? current.cellsPerScan() : 0;
  std::set<std::string> judgedBy;
  for (const json &run : runs) {
    if (run["epsilon"].get<double>() > epsilon) {
      epsilon = run["epsilon"];
      cells = run["cellsPerScan"];
    }
    judgedBy.insert(run["requirements"].get<std::string>());
  }
  return {{"from", formatDay(fromDay)},
          {"to", formatDay(toDay)},
          {"epsilon", epsilon},
          {"cellsPerScan", cells},
          {"releases", runs},
          {"requirementsChanged", judgedBy.size() > 1},
          {"scans", shown(total)},
          {"interval", release.interval(total.cells)},
          {"days", daysSection(release, total)},
          {"products", products},
          {"distributions", distributions}};
}

namespace {

// The cell names every release of one process refers to, each by a number
// of its own: a year of releases is summed by adding arrays.
struct CellNames {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint32_t> ids;
};

CellNames &cellNames() {
  static CellNames names;
  return names;
}

// Every cell a day's release holds: each product's headline, lines and
// parts alone, every value of every distribution, counted or not, so that
// a cell's presence never tells whether anyone was counted in it.
std::vector<CellKey> releasedCells(const Requirements &requirements) {
  std::vector<CellKey> cells = {{Cell::Scans, "", "", ""}};
  for (const Product &product : requirements.products) {
    for (const std::string &verdict : verdictOrder)
      cells.push_back(verdictCell(product.name, "", verdict));
    for (const std::string &part : partOrder) {
      for (const std::string &verdict : verdictOrder)
        cells.push_back(verdictCell(product.name, part, verdict));
      cells.push_back({Cell::AloneMinimum, product.name, part, ""});
      cells.push_back({Cell::AloneRecommended, product.name, part, ""});
    }
    if (product.statedLevels)
      for (const std::string &level : levelValues(product)) {
        cells.push_back({Cell::Level, product.name, "", level});
        if (levelAbove(product, level))
          for (const std::string &part : partOrder)
            cells.push_back({Cell::NextAlone, product.name, part, level});
      }
  }
  for (const std::string &kind : distributionKinds)
    for (const std::string &value : domainOf(kind, requirements))
      if (value != "other")
        cells.push_back({Cell::Distribution, "", kind, value});
  return cells;
}

} // namespace

std::uint32_t cellId(const std::string &name) {
  CellNames &names = cellNames();
  std::lock_guard lock(names.mutex);
  return names.ids.try_emplace(name, std::uint32_t(names.ids.size())).first->second;
}

std::optional<std::uint32_t> findCellId(const std::string &name) {
  CellNames &names = cellNames();
  std::lock_guard lock(names.mutex);
  auto found = names.ids.find(name);
  return found == names.ids.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::int64_t> DayRelease::scans(std::uint32_t id) const {
  auto found = std::lower_bound(cells.begin(), cells.end(), std::pair(id, INT64_MIN));
  if (found == cells.end() || found->first != id)
    return std::nullopt;
  return found->second;
}

DayRelease releaseDay(std::int64_t day, const DayCounts &rows, const Requirements &requirements,
                      const CellNoise &noise, const DayRelease *before) {
  TrueCounts counts = countCells(rows);
  DayRelease release;
  release.day = day;
  release.epsilon = noise.epsilon();
  release.cellsPerScan = noise.cellsPerScan();
  release.requirements = requirements.fingerprint;
  for (const Product &product : requirements.products)
    release.products.push_back(product.name);
  release.generation = before ? before->generation + 1 : 1;
  release.spent = (before ? before->spent : 0) + noise.epsilon();
  for (const CellKey &key : releasedCells(requirements)) {
    std::string name = key.name();
    std::int64_t scans = 0;
    if (auto counted = counts.find(key); counted != counts.end())
      if (auto onDay = counted->second.find(day); onDay != counted->second.end())
        scans = onDay->second;
    release.cells.emplace_back(cellId(name), scans + noise.noise(day, name, release.generation));
  }
  std::sort(release.cells.begin(), release.cells.end());
  return release;
}

std::string releaseText(const DayRelease &release) {
  json cells = json::object();
  {
    CellNames &names = cellNames();
    std::lock_guard lock(names.mutex);
    std::vector<const std::string *> byId(names.ids.size());
    for (const auto &[name, id] : names.ids)
      byId[id] = &name;
    for (const auto &[id, scans] : release.cells)
      cells[*byId[id]] = scans;
  }
  json text = {{"day", formatDay(release.day)},
               {"epsilon", release.epsilon},
               {"cellsPerScan", release.cellsPerScan},
               {"requirements", release.requirements},
               {"products", release.products},
               {"generation", release.generation},
               {"spent", release.spent},
               {"cells", cells}};
  return text.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<DayRelease> parseRelease(std::int64_t day, std::string_view text) {
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed["cells"].is_object() || !parsed["epsilon"].is_number() ||
      !parsed["cellsPerScan"].is_number_integer() || !parsed["products"].is_array())
    return fail("the release of " + formatDay(day) + " is not one");
  DayRelease release;
  release.day = day;
  release.epsilon = parsed["epsilon"];
  release.cellsPerScan = parsed["cellsPerScan"];
  release.requirements = parsed.value("requirements", "");
  for (const json &product : parsed["products"])
    if (product.is_string())
      release.products.push_back(product);
  release.generation = parsed.value("generation", 1);
  release.spent = parsed.value("spent", release.epsilon);
  for (const auto &[name, scans] : parsed["cells"].items())
    if (scans.is_number_integer())
      release.cells.emplace_back(cellId(name), scans.get<std::int64_t>());
  std::sort(release.cells.begin(), release.cells.end());
  return release;
}

std::vector<std::int64_t> ReleaseCache::missing(std::int64_t fromDay, std::int64_t toDay) const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> days;
  for (std::int64_t day = fromDay; day <= toDay; ++day)
    if (!byDay_.contains(day))
      days.push_back(day);
  return days;
}

void ReleaseCache::add(std::shared_ptr<const DayRelease> release) {
  std::lock_guard lock(mutex_);
  // Releases never change, so any may be dropped and read again.
  if (byDay_.size() >= cachedDays)
    byDay_.clear();
  byDay_[release->day] = std::move(release);
}

Releases ReleaseCache::range(std::int64_t fromDay, std::int64_t toDay) const {
  std::lock_guard lock(mutex_);
  Releases releases;
  for (auto at = byDay_.lower_bound(fromDay); at != byDay_.end() && at->first <= toDay; ++at)
    releases.push_back(at->second);
  return releases;
}
