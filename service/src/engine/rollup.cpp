#include "rollup.h"

#include "distributions.h"
#include "names.h"
#include "verdict.h"

#include <algorithm>
#include <map>

namespace {

using json = nlohmann::json;

constexpr std::size_t cachedNames = 4096; // judged names kept, per part

} // namespace

const std::vector<std::string> verdictOrder = {"recommended", "minimum", "below", "compare",
                                               "unknown"};
const std::vector<std::string> partOrder = {"os", "x64", "cpu", "gpu", "ram", "directx", "disk"};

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
