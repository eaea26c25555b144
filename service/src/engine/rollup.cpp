#include "rollup.h"

#include "distributions.h"
#include "names.h"
#include "parts.h"
#include "verdict.h"

#include <algorithm>
#include <map>

namespace {

using json = nlohmann::json;

constexpr std::size_t cachedNames = 4096; // judged names kept, per part

} // namespace

const std::vector<std::string> verdictOrder = [] {
  std::vector<std::string> names;
  for (Tier verdict : {Tier::Recommended, Tier::Minimum, Tier::Below, Tier::Compare, Tier::Unknown})
    names.emplace_back(tierName(verdict));
  return names;
}();
const std::vector<std::string> partOrder = [] {
  std::vector<std::string> names;
  for (const PartRow &row : partRows())
    names.emplace_back(row.name);
  return names;
}();

std::string facetText(const json &facet) {
  return facet.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::string scansFacet = facetText(json::array({"scans"}));

std::string profileOf(const json &document) {
  return profileText(readProfile(document.value("hardware", json::object())));
}

// A product's levels as a scan counts toward them: ["level", product, the
// highest level it meets ("below", "unknown"), the one part that alone
// keeps it from the level above (empty when none, or several, do)].
static std::string levelFacet(const Report &report, const Product &product) {
  std::string level = !report.level       ? "unknown"
                      : *report.level < 0 ? "below"
                                          : product.levels[*report.level].id;
  std::string alone =
      report.next && report.next->parts.size() == 1 ? report.next->parts.front() : "";
  return facetText({"level", product.name, level, alone});
}

Rollup::Rollup(const Requirements &requirements) : requirements_(requirements) {}

std::string Rollup::fingerprint() const {
  return requirements_.fingerprint + "/facets-" + std::to_string(facetsRevision);
}

std::vector<Judged> Rollup::judged(const std::vector<std::string> &names, Part part,
                                   Chassis chassis,
                                   const std::vector<std::string> &processorNames) {
  std::lock_guard lock(mutex_);
  auto &cache = part == Part::Adapter ? gpus_ : cpus_;
  std::string key = char('0' + int(chassis)) + joinNames(names) + '\n' + joinNames(processorNames);
  if (auto found = cache.find(key); found != cache.end())
    return found->second;
  if (cache.size() >= cachedNames)
    cache.clear();
  std::vector<Judged> judged;
  for (const Product &product : requirements_.products)
    judged.push_back(judgeModels(names, product, part, chassis, processorNames));
  return cache.emplace(key, std::move(judged)).first->second;
}

std::vector<std::string> Rollup::facets(const std::string &text) {
  std::optional<Profile> profile = parseProfile(text);
  if (!profile)
    return {};
  auto cpu = judged(profile->cpuNames, Part::Processor, profile->chassis);
  // Graphics named without their model are judged through the processor.
  auto gpu = judged(profile->gpuNames, Part::Adapter, profile->chassis, profile->cpuNames);
  std::vector<std::string> facets = {scansFacet};
  for (std::size_t i = 0; i < requirements_.products.size(); ++i) {
    const Product &product = requirements_.products[i];
    Report report = judgeScan(*profile, product, cpu[i], gpu[i]);
    json parts = json::object();
    for (const Line &line : report.lines)
      parts[line.part] = tierName(line.verdict);
    facets.push_back(facetText({"verdict", product.name, tierName(report.overall), parts}));
    if (product.statedLevels)
      facets.push_back(levelFacet(report, product));
  }
  ScanFacts scan{*profile, cpu, gpu, requirements_};
  for (const Distribution &distribution : distributions)
    facets.push_back(facetText({distribution.kind, distribution.value(scan)}));
  return facets;
}

DayCounts Rollup::ownFacets(const DayCounts &profiles, const DayCounts &facets,
                            const std::string &judge) {
  std::map<std::int64_t, std::int64_t> profiled, counted;
  for (const DayCount &row : profiles)
    profiled[row.day] += row.scans;
  for (const DayCount &row : facets)
    if (row.key == scansFacet)
      counted[row.day] += row.scans;
  bool ours = judge == fingerprint();
  auto whole = [&](std::int64_t day) { return ours && counted[day] == profiled[day]; };
  DayCounts rows;
  for (const DayCount &row : facets)
    if (whole(row.day))
      rows.push_back(row);
  for (const DayCount &row : profiles)
    if (!whole(row.day))
      for (std::string &facet : this->facets(row.key))
        rows.push_back({row.day, std::move(facet), row.scans});
  return rows;
}
