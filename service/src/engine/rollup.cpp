#include "rollup.h"

#include "hardware.h"
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace {

using json = nlohmann::json;

constexpr std::size_t cachedNames = 4096; // judged names kept, per part

// Free space as the verdict engine judges it: whole GB, rounded down.
std::optional<double> diskWholeGB(const json &hardware) {
  const json *disk = roomiestDisk(hardware);
  if (!disk)
    return std::nullopt;
  return wholeGB((*disk)["FreeGB"].get<double>());
}

// A scan's processor or adapter names as the verdict engine reads them:
// normalized, at most namesLookedAtPerPart of them.
std::string judgedNames(const json &hardware, const char *field) {
  std::string joined;
  for (const std::string &name : splitNames(textField(hardware, field)))
    joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// The hardware object a profile stands for, for the verdict engine.
json hardwareOf(const json &profile) {
  json disks = profile["disk"].is_null()
                   ? json()
                   : json::array({{{"Name", ""}, {"FreeGB", profile["disk"]}}});
  return {
      {"OS", profile["os"]},        {"WindowsMajor", profile["win"]}, {"NativeX64", profile["x64"]},
      {"Desktop", profile["desk"]}, {"DirectX", profile["dx"]},       {"CPU", profile["cpu"]},
      {"GPU", profile["gpu"]},      {"RamGB", profile["ram"]},        {"Disks", disks}};
}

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

std::string diskLabel(const json &bucket) {
  if (bucket.is_null())
    return "unknown";
  double freeGB = bucket.get<double>();
  for (const Bucket &bucket : diskBuckets)
    if (freeGB < bucket.top)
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

const std::vector<std::string> verdictOrder = {"recommended", "minimum", "below", "compare",
                                               "unknown"};
const std::vector<std::string> partOrder = {"os", "x64", "cpu", "gpu", "ram", "directx", "disk"};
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

// The profile holds what the verdict engine reads of a scan, no more: the
// audience's verdicts are the report's, scan for scan.
std::string profileOf(const json &document) {
  json hardware = document.value("hardware", json::object());
  std::string os = textField(hardware, "OS");
  if (os.starts_with("Microsoft ") && os.size() > 10)
    os.erase(0, 10);
  auto disk = diskWholeGB(hardware);
  auto desktop = hardware.find("Desktop");
  bool chassisKnown = desktop != hardware.end() && desktop->is_boolean();
  json profile = {{"os", cutUtf8(os, 64)},
                  {"win", numberField(hardware, "WindowsMajor")},
                  {"x64", truthField(hardware, "NativeX64")},
                  {"desk", chassisKnown ? json(desktop->get<bool>()) : json()},
                  {"dx", cutUtf8(textField(hardware, "DirectX"), 16)},
                  {"cpu", judgedNames(hardware, "CPU")},
                  {"gpu", judgedNames(hardware, "GPU")},
                  {"ram", std::round(numberField(hardware, "RamGB"))},
                  {"disk", disk ? json(*disk) : json()}};
  return profile.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A product's levels as a scan counts toward them: ["level", product, the
// highest level it meets ("below", "unknown"), the one part that alone
// keeps it from the level above (empty when none, or several, do)].
static std::string levelFacet(const Report &report, const Product &product) {
  std::string level = !report.level       ? "unknown"
                      : *report.level < 0 ? "below"
                                          : product.levels[*report.level].id;
  std::string alone;
  int next = report.level ? *report.level + 1 : int(product.levels.size());
  int short_ = 0;
  for (const Line &line : report.lines)
    if (line.level && *line.level < next && ++short_ == 1)
      alone = line.part;
  if (short_ != 1 || next >= int(product.levels.size()))
    alone.clear();
  return facetText({"level", product.name, level, alone});
}

Rollup::Rollup(const Requirements &requirements) : requirements_(requirements) {}

std::string Rollup::fingerprint() const { return requirements_.fingerprint + "/facets-4"; }

std::vector<Judged> Rollup::judged(const std::string &names, Part part, Chassis chassis,
                                   const std::string &processorNames) {
  std::lock_guard lock(mutex_);
  auto &cache = part == Part::Adapter ? gpus_ : cpus_;
  std::string key = char('0' + int(chassis)) + names + '\n' + processorNames;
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
  json profile = json::parse(text, nullptr, false);
  if (!profile.is_object())
    return {};
  json hardware = hardwareOf(profile);
  Chassis chassis = chassisOf(hardware);
  std::string processorNames = profile.value("cpu", "");
  auto cpu = judged(processorNames, Part::Processor, chassis);
  // Graphics named without their model are judged through the processor.
  auto gpu = judged(profile.value("gpu", ""), Part::Adapter, chassis, processorNames);
  std::vector<std::string> facets = {scansFacet};
  for (std::size_t i = 0; i < requirements_.products.size(); ++i) {
    const Product &product = requirements_.products[i];
    Report report = judgeScan(hardware, product, cpu[i], gpu[i]);
    json parts = json::object();
    for (const Line &line : report.lines)
      parts[line.part] = tierName(line.verdict);
    facets.push_back(facetText({"verdict", product.name, tierName(report.overall), parts}));
    if (product.statedLevels)
      facets.push_back(levelFacet(report, product));
  }
  std::string os = profile.value("os", "");
  bool read = !os.empty();
  auto yesNo = [&](const char *name) {
    const json &value = profile[name];
    return !read || !value.is_boolean() ? "unknown" : value.get<bool>() ? "yes" : "no";
  };
  for (auto [kind, value] : std::initializer_list<std::pair<const char *, std::string>>{
           {"windows", windowsValue(os)},
           {"cpu", modelValue(requirements_, cpu, Part::Processor, chassis)},
           {"gpu", modelValue(requirements_, gpu, Part::Adapter, chassis)},
           {"memory", memoryBucket(profile.value("ram", 0.0))},
           {"disk", diskLabel(profile["disk"])},
           {"directx", profile["dx"] == "11.0+" ? "found"
                       : read                   ? "not found"
                                                : "unknown"},
           {"x64", yesNo("x64")},
           {"desktop", yesNo("desk")}})
    facets.push_back(facetText({kind, value}));
  return facets;
}
