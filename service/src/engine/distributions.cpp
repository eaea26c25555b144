#include "distributions.h"

#include <algorithm>
#include <limits>

namespace {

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

std::string windowsValue(const std::string &os) {
  if (os.empty())
    return "unknown";
  return std::find(windowsEditions.begin(), windowsEditions.end(), os) != windowsEditions.end()
             ? os
             : "other";
}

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

// The catalogue's models of `part`, by key.
std::vector<std::string> modelKeys(const Requirements &requirements, Part part) {
  std::vector<std::string> keys;
  if (const Catalogue *catalogue = requirements.products.front().catalogue)
    for (const Model &model : catalogue->models(part))
      keys.push_back(model.key);
  return keys;
}

// A field the inventory reports: unknown when the inventory did not run.
std::string yesNo(const Profile &profile, std::optional<bool> value) {
  return !profile.inventoryRead || !value ? "unknown" : *value ? "yes" : "no";
}

std::string desktopValue(const Profile &profile) {
  std::optional<bool> desktop;
  if (profile.chassis != Chassis::Unknown)
    desktop = profile.chassis == Chassis::Desktop;
  return yesNo(profile, desktop);
}

// Direct3D is probed apart from the inventory, so a device found is known
// without it; none found is only known when the inventory ran.
std::string directxValue(const Profile &profile) {
  return profile.DirectX == "11.0+" ? "found" : profile.inventoryRead ? "not found" : "unknown";
}

const Distribution distributionTable[] = {
    {"windows", [](const ScanFacts &scan) { return windowsValue(scan.profile.os); },
     [](const Requirements &) { return windowsEditions; }, false, std::nullopt},
    {"cpu",
     [](const ScanFacts &scan) {
       return modelValue(scan.requirements, scan.cpu, Part::Processor, scan.profile.chassis);
     },
     [](const Requirements &requirements) { return modelKeys(requirements, Part::Processor); },
     false, Part::Processor},
    {"gpu",
     [](const ScanFacts &scan) {
       return modelValue(scan.requirements, scan.gpu, Part::Adapter, scan.profile.chassis);
     },
     [](const Requirements &requirements) { return modelKeys(requirements, Part::Adapter); }, false,
     Part::Adapter},
    {"memory", [](const ScanFacts &scan) { return memoryBucket(scan.profile.installedGB); },
     [](const Requirements &) { return bucketOrder(memoryBuckets); }, true, std::nullopt},
    {"disk", [](const ScanFacts &scan) { return diskBucket(scan.profile.disk); },
     [](const Requirements &) { return bucketOrder(diskBuckets); }, true, std::nullopt},
    {"directx", [](const ScanFacts &scan) { return directxValue(scan.profile); },
     [](const Requirements &) {
       return std::vector<std::string>{"found", "not found"};
     },
     true, std::nullopt},
    {"x64", [](const ScanFacts &scan) { return yesNo(scan.profile, scan.profile.NativeX64); },
     [](const Requirements &) {
       return std::vector<std::string>{"yes", "no"};
     },
     true, std::nullopt},
    {"desktop", [](const ScanFacts &scan) { return desktopValue(scan.profile); },
     [](const Requirements &) {
       return std::vector<std::string>{"yes", "no"};
     },
     true, std::nullopt},
};

std::vector<std::string> kindsOf(std::span<const Distribution> table) {
  std::vector<std::string> kinds;
  for (const Distribution &distribution : table)
    kinds.push_back(distribution.kind);
  return kinds;
}

} // namespace

// Raised whenever a facet's text would change (a row added, a value read
// differently), so that the facets stored by earlier builds are judged
// anew from their profiles.
const int facetsRevision = 4;
const std::span<const Distribution> distributions = distributionTable;
const std::vector<std::string> distributionKinds = kindsOf(distributionTable);

const Distribution *distributionOf(const std::string &kind) {
  for (const Distribution &distribution : distributions)
    if (distribution.kind == kind)
      return &distribution;
  return nullptr;
}

std::vector<std::string> domainOf(const std::string &kind, const Requirements &requirements) {
  const Distribution *distribution = distributionOf(kind);
  if (!distribution)
    return {};
  std::vector<std::string> values = distribution->values(requirements);
  std::erase(values, "unknown");
  values.push_back("unknown");
  values.push_back("other");
  return values;
}
