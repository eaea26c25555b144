#include "parts.h"

#include <cmath>

namespace {

using json = nlohmann::json;

const json unknown = nullptr;

bool always(const Facts &) { return true; }
json nothing(const Facts &) { return nullptr; }
json noDistance(const Facts &, const Level &) { return nullptr; }
const Judged *notByName(const Facts &) { return nullptr; }

Reach reachedIf(bool met) { return met ? Reach::Met : Reach::Missed; }

// GB still missing to reach `target`, in whole GB; 0 once reached.
double missingGB(double have, double target) {
  return have >= target ? 0 : std::ceil(target - have);
}

bool isShort(const Line &line) {
  return line.verdict == Tier::Below || line.verdict == Tier::Minimum;
}

// Advice with the GB a part still lacks for the minimum and the recommended.
Advice missingAdvice(const char *code, double haveGB, double Level::*asked,
                     const Product &product) {
  return {.code = code,
          .toMinimumGB = missingGB(haveGB, product.minimum.*asked),
          .toRecommendedGB = missingGB(haveGB, product.recommended.*asked)};
}

// Windows: its major version against each level's.
json osValue(const Facts &facts) {
  return facts.profile.inventoryRead ? json(facts.profile.os) : unknown;
}
bool osKnown(const Facts &facts) {
  return facts.profile.inventoryRead && facts.profile.WindowsMajor > 0;
}
std::optional<Reach> osReaches(const Facts &facts, const Level &level) {
  return reachedIf(facts.profile.WindowsMajor >= double(level.WindowsMajor));
}
Advice osAdvice(const Line &line, const Facts &, const Product &product) {
  if (line.verdict != Tier::Below)
    return {};
  return {.code = "upgradeWindows", .windows = product.minimum.WindowsMajor};
}

// 64-bit Windows: every level asks for it. Windows on Arm meets it as the
// product states it runs there; one that states nothing leaves it to the
// player to check.
json x64Value(const Facts &facts) {
  return facts.profile.inventoryRead ? json(facts.profile.NativeX64) : unknown;
}
bool x64Known(const Facts &facts) { return facts.profile.inventoryRead; }
std::optional<Reach> x64Reaches(const Facts &facts, const Level &level) {
  if (!facts.profile.arm64)
    return reachedIf(facts.profile.NativeX64);
  switch (level.arm64) {
  case ArmSupport::Native:
  case ArmSupport::Emulated: return Reach::Met;
  case ArmSupport::Unsupported: return Reach::Missed;
  case ArmSupport::Unstated: return Reach::Unsure;
  }
  return Reach::Unsure;
}
Advice x64Advice(const Line &line, const Facts &facts, const Product &product) {
  if (facts.profile.arm64) {
    if (product.arm64 == ArmSupport::Unstated)
      return {.code = "checkArmSupport"};
    return product.arm64 == ArmSupport::Unsupported ? Advice{.code = "armUnsupported"} : Advice{};
  }
  return line.verdict == Tier::Below ? Advice{.code = "install64BitWindows"} : Advice{};
}
json x64Judged(const Facts &facts) {
  return facts.profile.arm64 ? json{{"architecture", "arm64"}} : unknown;
}

// Processor and graphics: judged by name.
json namesValue(const std::string &names) { return names.empty() ? unknown : json(names); }
json cpuValue(const Facts &facts) { return namesValue(facts.profile.cpuText); }
json gpuValue(const Facts &facts) { return namesValue(facts.profile.gpuText); }
const Judged *cpuByName(const Facts &facts) { return &facts.cpu; }
const Judged *gpuByName(const Facts &facts) { return &facts.gpu; }

json shareFar(Part part, const Judged &judged, const Level &level) {
  std::optional<double> share = shareOfLevel(part, judged, level);
  return share ? json{{"share", *share}} : unknown;
}
json cpuFar(const Facts &facts, const Level &level) {
  return shareFar(Part::Processor, facts.cpu, level);
}
json gpuFar(const Facts &facts, const Level &level) {
  return shareFar(Part::Adapter, facts.gpu, level);
}

Advice cpuAdvice(const Line &line, const Facts &, const Product &) {
  if (line.verdict == Tier::Below)
    return {.code = "upgradeProcessor"};
  // A name no list decides: the player compares it with the references.
  return line.verdict == Tier::Compare ? Advice{.code = "compareModels"} : Advice{};
}
Advice gpuAdvice(const Line &line, const Facts &facts, const Product &) {
  if (line.verdict == Tier::Below)
    return {.code = "upgradeGraphics"};
  if (line.verdict == Tier::Compare)
    return {.code = "compareModels"};
  // Adapters there, but none that renders: the card's own driver is missing.
  if (line.verdict == Tier::Unknown && !facts.profile.gpuNames.empty())
    return {.code = std::string(installGraphicsDriver)};
  return {};
}

// Memory: the whole GB installed against each level's.
json ramValue(const Facts &facts) {
  return facts.profile.usableGB > 0 ? json(facts.profile.usableGB) : unknown;
}
bool ramKnown(const Facts &facts) { return facts.profile.installedGB > 0; }
std::optional<Reach> ramReaches(const Facts &facts, const Level &level) {
  return reachedIf(facts.profile.installedGB >= level.RamGB);
}
json ramFar(const Facts &facts, const Level &level) {
  return {{"missingGB", missingGB(facts.profile.installedGB, level.RamGB)}};
}
Advice ramAdvice(const Line &line, const Facts &facts, const Product &product) {
  if (!isShort(line))
    return {};
  return missingAdvice("addMemory", facts.profile.installedGB, &Level::RamGB, product);
}
json ramJudged(const Facts &facts) {
  if (!ramKnown(facts))
    return unknown;
  return {{"installedGB", facts.profile.installedGB},
          {"usableGB", std::round(10 * facts.profile.usableGB) / 10}};
}

// Direct3D 11: found by the checker's own probe, apart from the inventory,
// so it can be known when the inventory is not.
bool directxKnown(const Facts &facts) {
  return facts.profile.inventoryRead || facts.profile.DirectX == direct3D11;
}
json directxValue(const Facts &facts) {
  return directxKnown(facts) ? json(facts.profile.DirectX) : unknown;
}
std::optional<Reach> directxReaches(const Facts &facts, const Level &level) {
  if (level.DirectX != direct3D11)
    return Reach::Met; // the level asks for no Direct3D 11 device
  return reachedIf(facts.profile.DirectX == direct3D11);
}
Advice directxAdvice(const Line &line, const Facts &facts, const Product &) {
  // The probe ran and found no Direct3D 11 device: a driver is missing or
  // broken far more often than the card is too old.
  if (facts.profile.DirectX != direct3D11 && isShort(line))
    return {.code = std::string(installGraphicsDriver)};
  return {};
}

// Free space: the roomiest fixed disk, in whole GB. A full disk is a
// finding, not an unknown.
json diskValue(const Facts &facts) {
  return facts.profile.disk ? json(facts.profile.disk->freeGB) : unknown;
}
bool diskKnown(const Facts &facts) { return facts.profile.disk.has_value(); }
std::optional<Reach> diskReaches(const Facts &facts, const Level &level) {
  return reachedIf(facts.profile.disk->wholeFreeGB >= level.FreeGB);
}
json diskFar(const Facts &facts, const Level &level) {
  if (!facts.profile.disk)
    return unknown;
  return {{"missingGB", missingGB(facts.profile.disk->wholeFreeGB, level.FreeGB)}};
}
Advice diskAdvice(const Line &line, const Facts &facts, const Product &product) {
  if (!isShort(line))
    return {};
  Advice advice =
      missingAdvice("freeDisk", facts.profile.disk->wholeFreeGB, &Level::FreeGB, product);
  advice.drive = facts.profile.disk->drive;
  return advice;
}
json diskJudged(const Facts &facts) {
  return facts.profile.disk ? json{{"freeGB", facts.profile.disk->wholeFreeGB}} : unknown;
}

std::string noDrive(const Facts &) { return ""; }
std::string diskDrive(const Facts &facts) {
  return facts.profile.disk ? facts.profile.disk->drive : "";
}

const PartRow rows[] = {
    {"os", osValue, osKnown, osReaches, notByName, noDistance, osAdvice, nothing, noDrive},
    {"x64", x64Value, x64Known, x64Reaches, notByName, noDistance, x64Advice, x64Judged, noDrive},
    {"cpu", cpuValue, always, nullptr, cpuByName, cpuFar, cpuAdvice, nothing, noDrive},
    {"gpu", gpuValue, always, nullptr, gpuByName, gpuFar, gpuAdvice, nothing, noDrive},
    {"ram", ramValue, ramKnown, ramReaches, notByName, ramFar, ramAdvice, ramJudged, noDrive},
    {"directx", directxValue, directxKnown, directxReaches, notByName, noDistance, directxAdvice,
     nothing, noDrive},
    {"disk", diskValue, diskKnown, diskReaches, notByName, diskFar, diskAdvice, diskJudged,
     diskDrive},
};

} // namespace

std::span<const PartRow> partRows() { return rows; }
