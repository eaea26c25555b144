#include "advice.h"

#include "names.h"

#include <algorithm>

namespace {

bool advises(const Line &line, std::string_view code) { return line.advice.code == code; }

// The graphics cannot be judged while the card's driver is missing: Windows'
// basic adapter stands in for it, beside or instead of built-in graphics that
// are not the card the PC games on. Direct3D waits on the same driver. Both
// lines are left unknown, the driver their one step, and no "how far" is
// said of graphics measured on the wrong adapter.
void judgeMissingDriver(Report &report, const Profile &profile) {
  Line &gpu = lineFor(report, "gpu"), &directx = lineFor(report, "directx");
  bool basicAdapter = std::any_of(profile.gpuNames.begin(), profile.gpuNames.end(),
                                  [](const std::string &name) { return isBasicAdapter(name); });
  if (!basicAdapter || gpu.verdict == Tier::Recommended || gpu.verdict == Tier::Minimum)
    return;
  gpu = Line{
      .part = gpu.part, .value = gpu.value, .advice = {.code = std::string(installGraphicsDriver)}};
  if (advises(directx, installGraphicsDriver))
    directx = Line{.part = directx.part, .value = directx.value};
}

} // namespace

Line &lineFor(Report &report, std::string_view part) {
  return *std::find_if(report.lines.begin(), report.lines.end(),
                       [&](const Line &line) { return line.part == part; });
}

const Line &lineFor(const Report &report, std::string_view part) {
  return lineFor(const_cast<Report &>(report), part);
}

void fitAdvice(Report &report, const Profile &profile, const Product &product) {
  judgeMissingDriver(report, profile);
  Line &gpu = lineFor(report, "gpu"), &directx = lineFor(report, "directx");
  if (advises(gpu, installGraphicsDriver) && advises(directx, installGraphicsDriver))
    directx.advice = {};
  // A laptop's processor and graphics are part of it.
  if (profile.chassis == Chassis::Laptop) {
    Line &cpu = lineFor(report, "cpu");
    if (advises(cpu, "upgradeProcessor"))
      cpu.advice = {.code = "laptopProcessor", .level = "minimum"};
    if (advises(gpu, "upgradeGraphics"))
      gpu.advice = {.code = "laptopGraphics", .level = "minimum"};
  }
  // 32-bit Windows too old for the product: one installation does both.
  Line &x64 = lineFor(report, "x64"), &os = lineFor(report, "os");
  if (advises(x64, "install64BitWindows") && advises(os, "upgradeWindows")) {
    x64.advice.windows = os.advice.windows;
    os.advice = {};
  }
  // 32-bit Windows uses at most 4 GB, whatever is installed.
  Line &ram = lineFor(report, "ram");
  if (advises(x64, "install64BitWindows") && advises(ram, "addMemory") && product.minimum.RamGB > 4)
    ram.advice.code = "addMemoryAfter64Bit";
}

void chooseLead(Report &report) {
  const std::vector<std::string> &shortfalls = report.shortfalls;
  auto isShort = [&](const char *part) {
    return std::find(shortfalls.begin(), shortfalls.end(), part) != shortfalls.end();
  };
  bool onlyTheDriver = std::all_of(shortfalls.begin(), shortfalls.end(), [](const auto &part) {
    return part == "gpu" || part == "directx";
  });
  const Line &gpu = lineFor(report, "gpu");
  // Graphics left unknown for the driver: the rest is judged, the driver first.
  bool driverMissing = advises(gpu, installGraphicsDriver) && gpu.verdict == Tier::Unknown;
  if (report.overall == Tier::Unknown)
    report.lead = {"tryAgain", {}};
  else if (shortfalls.size() >= farBelowParts)
    report.lead = {"farBelow", shortfalls};
  else if (driverMissing)
    report.lead = {std::string(installGraphicsDriver), {"gpu"}};
  else if (advises(gpu, installGraphicsDriver) && onlyTheDriver)
    report.lead = {std::string(installGraphicsDriver),
                   shortfalls.empty() ? std::vector<std::string>{"gpu"} : shortfalls};
  else if (isShort("x64") && advises(lineFor(report, "x64"), "install64BitWindows"))
    report.lead = {"install64BitWindows", {"x64"}};
  // 64-bit Windows first (memory waits on it), then Windows itself, then
  // the parts in the order of the lines.
  for (const char *first : {"x64", "os"})
    if (!lineFor(report, first).advice.code.empty())
      report.steps.push_back(first);
  for (const Line &line : report.lines) {
    if (!line.advice.code.empty() && line.part != "x64" && line.part != "os")
      report.steps.push_back(line.part);
    if (line.verdict == Tier::Minimum)
      report.toRecommended.push_back(line.part);
  }
}
