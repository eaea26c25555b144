#include "audience.h"

#include "distributions.h"
#include "figures.h"
#include "rollup.h"
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using json = nlohmann::json;

constexpr std::size_t topNames = 50;

// Ranges longer than this are drawn by the week.
constexpr std::int64_t dailyTrendDays = 62;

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
    if (const DayRelease *released = release.on(day); released && released->releasedWith(product))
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

// A named model as the catalogue knows it: its key, its name and its
// verdict per product.
void describeModel(json &group, Part part, const Requirements &requirements) {
  const Catalogue *catalogue = requirements.products.front().catalogue;
  const Model *model =
      catalogue ? catalogue->byKey(part, group["value"].get<std::string>()) : nullptr;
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
json distributionSection(const Release &release, const Distribution &distribution,
                         const Requirements &requirements, const Figure &total) {
  std::vector<std::string> domain = domainOf(distribution.kind, requirements);
  double clear = clearOfNoise(release, domain.size());
  std::vector<std::pair<std::string, Figure>> named;
  for (const std::string &value : domain)
    if (value != "other")
      if (Figure f = release.figure({Cell::Distribution, "", distribution.kind, value});
          double(f.scans) > clear)
        named.emplace_back(value, f);
  if (!distribution.ordered) {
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
    if (distribution.models)
      describeModel(group, *distribution.models, requirements);
    groups.push_back(std::move(group));
  }
  groups.push_back(release.named("other", other, total));
  return groups;
}

json distributionsSection(const Release &release, const Requirements &requirements,
                          const Figure &total) {
  json sections = json::object();
  for (const Distribution &distribution : distributions)
    sections[distribution.kind] = distributionSection(release, distribution, requirements, total);
  return sections;
}

// Where the answer keeps a section's figures: in each product's object, at
// its top level, or in its distributions.
enum class Where { Product, Range, Distributions };

struct PageSection {
  const char *id;
  Where in;
};

// The sections the page draws before the distributions, in its order.
constexpr PageSection leadingSections[] = {{"levels", Where::Product},
                                           {"shortfalls", Where::Product},
                                           {"trend", Where::Product},
                                           {"days", Where::Range},
                                           {"parts", Where::Product}};

std::string whereName(Where in) {
  switch (in) {
  case Where::Product: return "product";
  case Where::Range: return "range";
  case Where::Distributions: return "distributions";
  }
  return "";
}

json sectionEntry(const std::string &id, Where in) { return {{"id", id}, {"in", whereName(in)}}; }

// The answer's sections in the page's order, each with where its figures
// are; levels only when some product states them. A distribution of
// models says so: its values are judged per product.
json sectionsInOrder(const Requirements &requirements) {
  bool levels = std::any_of(requirements.products.begin(), requirements.products.end(),
                            [](const Product &product) { return product.statedLevels; });
  json sections = json::array();
  for (const PageSection &section : leadingSections)
    if (levels || std::string_view(section.id) != "levels")
      sections.push_back(sectionEntry(section.id, section.in));
  for (const Distribution &distribution : distributions) {
    json entry = sectionEntry(distribution.kind, Where::Distributions);
    if (distribution.models)
      entry["judged"] = true;
    sections.push_back(std::move(entry));
  }
  return sections;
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
          {"distributions", distributionsSection(release, requirements, total)},
          {"sections", sectionsInOrder(requirements)}};
}
