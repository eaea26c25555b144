#include "rollup.h"

#include "names.h"
#include "parts.h"
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace {

using json = nlohmann::json;

constexpr std::size_t cachedNames = 4096; // judged names kept, per part

// A distribution's buckets in their order: each takes the values up to its
// top (memory: whole GB up to and with it; disk: free GB under it).
struct Bucket {
  double top;
  const char *label;
};
constexpr double unbounded = std::numeric_limits<double>::infinity();
const Bucket memoryBuckets[] = {{4, "0-4"},    {8, "5-8"},    {16, "9-16"},
                                {32, "17-32"}, {64, "33-64"}, {unbounded, "65+"}};
const Bucket diskBuckets[] = {
    {50, "0-49"}, {100, "50-99"}, {200, "100-199"}, {500, "200-499"}, {unbounded, "500+"}};

template <std::size_t N> std::vector<std::string> bucketOrder(const Bucket (&buckets)[N]) {
  std::vector<std::string> order;
  for (const Bucket &bucket : buckets)
    order.push_back(bucket.label);
  order.push_back("unknown");
  return order;
}

std::string memoryBucket(double ramGB) {
  if (!(ramGB > 0))
    return "unknown";
  for (const Bucket &bucket : memoryBuckets)
    if (ramGB <= bucket.top)
      return bucket.label;
  return "unknown";
}

std::string diskBucket(const std::optional<Disk> &disk) {
  if (!disk)
    return "unknown";
  for (const Bucket &bucket : diskBuckets)
    if (disk->wholeFreeGB < bucket.top)
      return bucket.label;
  return "unknown";
}

// The Windows editions the figures name; any other is "other". A public
// list: a value no one could know is never released by name.
const std::vector<std::string> windowsEditions = {"Windows 11 Home",
                                                  "Windows 11 Pro",
                                                  "Windows 11 Home Single Language",
                                                  "Windows 11 Education",
                                                  "Windows 11 Enterprise",
                                                  "Windows 11 Pro Education",
                                                  "Windows 11 Pro for Workstations",
                                                  "Windows 11 IoT Enterprise",
                                                  "Windows 10 Home",
                                                  "Windows 10 Pro",
                                                  "Windows 10 Home Single Language",
                                                  "Windows 10 Education",
                                                  "Windows 10 Enterprise",
                                                  "Windows 10 Enterprise LTSC",
                                                  "Windows 10 Pro Education",
                                                  "Windows 10 Pro for Workstations",
                                                  "Windows 10 IoT Enterprise",
                                                  "Windows 8.1",
                                                  "Windows 8.1 Pro",
                                                  "Windows 8",
                                                  "Windows 8 Pro",
                                                  "Windows 7 Home Basic",
                                                  "Windows 7 Home Premium",
                                                  "Windows 7 Professional",
                                                  "Windows 7 Ultimate",
                                                  "Windows 7 Enterprise",
                                                  "Windows 7 Starter"};

// The catalogue row the name that decided for the first product stands for:
// its key; "other" for a name the catalogue lacks or cannot tell apart,
// "unknown" for none.
std::string modelValue(const Requirements &requirements, const std::vector<Judged> &judged,
                       Part part, Chassis chassis) {
  if (judged.empty() || judged.front().name.empty())
    return "unknown";
  const Catalogue *catalogue = requirements.products.front().catalogue;
  std::vector<const Model *> rows =
      catalogue ? resolveModels(*catalogue, part, judged.front().name, chassis)
                : std::vector<const Model *>();
  return rows.size() == 1 ? rows.front()->key : "other";
}

std::string windowsValue(const std::string &os) {
  if (os.empty())
    return "unknown";
  return std::find(windowsEditions.begin(), windowsEditions.end(), os) != windowsEditions.end()
             ? os
             : "other";
}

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
const std::vector<std::string> distributionKinds = {"windows", "cpu",     "gpu", "memory",
                                                    "disk",    "directx", "x64", "desktop"};

std::string facetText(const json &facet) {
  return facet.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::string scansFacet = facetText(json::array({"scans"}));

std::vector<std::string> domainOf(const std::string &kind, const Requirements &requirements) {
  std::vector<std::string> values;
  auto models = [&](Part part) {
    if (const Catalogue *catalogue = requirements.products.front().catalogue)
      for (const Model &model : catalogue->models(part))
        values.push_back(model.key);
  };
  if (kind == "windows")
    values = windowsEditions;
  else if (kind == "cpu")
    models(Part::Processor);
  else if (kind == "gpu")
    models(Part::Adapter);
  else if (kind == "memory")
    values = bucketOrder(memoryBuckets);
  else if (kind == "disk")
    values = bucketOrder(diskBuckets);
  else if (kind == "directx")
    values = {"found", "not found"};
  else
    values = {"yes", "no"};
  std::erase(values, "unknown");
  values.push_back("unknown");
  values.push_back("other");
  return values;
}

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

std::string Rollup::fingerprint() const { return requirements_.fingerprint + "/facets-4"; }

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
  bool read = profile->inventoryRead;
  auto yesNo = [&](std::optional<bool> value) {
    return !read || !value ? "unknown" : *value ? "yes" : "no";
  };
  std::optional<bool> desktop;
  if (profile->chassis != Chassis::Unknown)
    desktop = profile->chassis == Chassis::Desktop;
  for (auto [kind, value] : std::initializer_list<std::pair<const char *, std::string>>{
           {"windows", windowsValue(profile->os)},
           {"cpu", modelValue(requirements_, cpu, Part::Processor, profile->chassis)},
           {"gpu", modelValue(requirements_, gpu, Part::Adapter, profile->chassis)},
           {"memory", memoryBucket(profile->installedGB)},
           {"disk", diskBucket(profile->disk)},
           {"directx", profile->DirectX == "11.0+" ? "found"
                       : read                      ? "not found"
                                                   : "unknown"},
           {"x64", yesNo(profile->NativeX64)},
           {"desktop", yesNo(desktop)}})
    facets.push_back(facetText({kind, value}));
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
