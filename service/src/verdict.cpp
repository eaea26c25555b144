#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using json = nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool startsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  return true;
}

std::vector<std::unique_ptr<RE2>> compileAll(std::initializer_list<const char *> patterns) {
  RE2::Options options;
  options.set_case_sensitive(false);
  std::vector<std::unique_ptr<RE2>> compiled;
  for (const char *pattern : patterns)
    compiled.push_back(std::make_unique<RE2>(pattern, options));
  return compiled;
}

bool matchesAny(const std::vector<std::unique_ptr<RE2>> &patterns, const std::string &name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const auto &pattern) { return RE2::PartialMatch(name, *pattern); });
}

int rank(Verdict verdict) {
  switch (verdict) {
  case Verdict::Recommended: return 4;
  case Verdict::Minimum: return 3;
  case Verdict::Compare: return 2;
  case Verdict::Below: return 1;
  case Verdict::Unknown: return 0;
  }
  return 0;
}

Verdict judgeNumber(double value, double minimum, double recommended) {
  if (!(value > 0))
    return Verdict::Unknown;
  if (value >= recommended)
    return Verdict::Recommended;
  return value >= minimum ? Verdict::Minimum : Verdict::Below;
}

// GB still missing to reach `target`, in whole GB; 0 once reached.
double missingGB(double have, double target) {
  return have >= target ? 0 : std::ceil(target - have);
}

std::string text(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_string() ? member->get<std::string>() : "";
}

double number(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_number() ? member->get<double>() : 0;
}

bool truth(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_boolean() && member->get<bool>();
}

// The fixed disk with the most free space, if the scan names any.
const json *roomiestDisk(const json &hardware) {
  auto disks = hardware.find("Disks");
  if (disks == hardware.end() || !disks->is_array())
    return nullptr;
  const json *best = nullptr;
  for (const json &disk : *disks)
    if (disk.is_object() && disk.contains("FreeGB") && disk["FreeGB"].is_number() &&
        (!best || disk["FreeGB"].get<double>() > (*best)["FreeGB"].get<double>()))
      best = &disk;
  return best;
}

Line osLine(const json &hardware, const Product &product, bool inventoryRead) {
  Line line{"os", Verdict::Unknown, nullptr, {}, {}, {}};
  if (!inventoryRead)
    return line;
  line.value = text(hardware, "OS");
  line.verdict = judgeNumber(number(hardware, "WindowsMajor"), double(product.minimum.WindowsMajor),
                             double(product.recommended.WindowsMajor));
  if (line.verdict == Verdict::Below)
    line.advice = {"upgradeWindows", 0, 0, {}, product.minimum.WindowsMajor};
  return line;
}

Line x64Line(const json &hardware, bool inventoryRead) {
  Line line{"x64", Verdict::Unknown, nullptr, {}, {}, {}};
  if (!inventoryRead)
    return line;
  bool native = truth(hardware, "NativeX64");
  line.value = native;
  line.verdict = native ? Verdict::Recommended : Verdict::Below;
  if (!native)
    line.advice.code = "install64BitWindows";
  return line;
}

Line modelLine(const json &hardware, const char *part, const char *field, const Judged &judged,
               bool graphics) {
  std::string names = text(hardware, field);
  Line line{part, Verdict::Unknown, names.empty() ? json() : json(names), {}, {}, {}};
  line.verdict = judged.verdict;
  line.matched = judged.name;
  if (judged.verdict == Verdict::Below)
    line.advice.code = graphics ? "upgradeGraphics" : "upgradeProcessor";
  // Adapters there, but none that renders: the card's own driver is missing.
  if (graphics && judged.verdict == Verdict::Unknown && !splitNames(names).empty())
    line.advice.code = "installGraphicsDriver";
  return line;
}

Line ramLine(const json &hardware, const Product &product) {
  double ramGB = number(hardware, "RamGB");
  Line line{"ram", Verdict::Unknown, ramGB > 0 ? json(ramGB) : json(), {}, {}, {}};
  // Windows reports what is usable, a little under what is installed (16 GB
  // shows as 15.9): judged on the nearest whole GB.
  double installedGB = std::round(ramGB);
  line.verdict = judgeNumber(installedGB, product.minimum.RamGB, product.recommended.RamGB);
  if (line.verdict == Verdict::Below || line.verdict == Verdict::Minimum)
    line.advice = {"addMemory",
                   missingGB(installedGB, product.minimum.RamGB),
                   missingGB(installedGB, product.recommended.RamGB),
                   {},
                   0};
  return line;
}

Line diskLine(const json &hardware, const Product &product) {
  Line line{"disk", Verdict::Unknown, nullptr, {}, {}, {}};
  const json *disk = roomiestDisk(hardware);
  if (!disk)
    return line;
  double freeGB = (*disk)["FreeGB"].get<double>();
  std::string drive = disk->contains("Name") && (*disk)["Name"].is_string()
                          ? (*disk)["Name"].get<std::string>()
                          : "";
  line.value = freeGB;
  line.drive = drive;
  line.verdict = judgeNumber(freeGB, product.minimum.FreeGB, product.recommended.FreeGB);
  if (line.verdict == Verdict::Below || line.verdict == Verdict::Minimum)
    line.advice = {"freeDisk", missingGB(freeGB, product.minimum.FreeGB),
                   missingGB(freeGB, product.recommended.FreeGB), drive, 0};
  return line;
}

Line directxLine(const json &hardware, const Product &product, bool inventoryRead) {
  std::string found = text(hardware, "DirectX");
  Line line{
      "directx", Verdict::Unknown, inventoryRead || !found.empty() ? json(found) : json(), {}, {},
      {}};
  if (found == "11.0+") {
    line.verdict = product.recommended.DirectX == "11.0+" ? Verdict::Recommended : Verdict::Minimum;
  } else if (inventoryRead) {
    // The probe ran and found no Direct3D 11 device: a driver is missing or
    // broken far more often than the card is too old.
    line.verdict = Verdict::Below;
    line.advice.code = "installGraphicsDriver";
  }
  return line;
}

void judgeHeadline(Report &report) {
  std::vector<const Line *> judged;
  for (const Line &line : report.lines) {
    if (line.verdict == Verdict::Unknown || line.verdict == Verdict::Compare)
      report.open.push_back(line.part);
    else
      judged.push_back(&line);
    if (line.verdict == Verdict::Below)
      report.shortfalls.push_back(line.part);
  }
  auto all = [&](Verdict verdict) {
    return std::all_of(judged.begin(), judged.end(),
                       [&](const Line *line) { return line->verdict == verdict; });
  };
  if (!report.shortfalls.empty())
    report.overall = Verdict::Below;
  else if (judged.empty())
    report.overall = Verdict::Unknown;
  else if (!report.open.empty())
    report.overall = Verdict::Compare;
  else
    report.overall = all(Verdict::Recommended) ? Verdict::Recommended : Verdict::Minimum;
}

json adviceJson(const Advice &advice) {
  if (advice.code.empty())
    return nullptr;
  json out = {{"code", advice.code}};
  if (advice.code == "addMemory" || advice.code == "freeDisk") {
    out["toMinimumGB"] = advice.toMinimumGB;
    out["toRecommendedGB"] = advice.toRecommendedGB;
  }
  if (advice.code == "freeDisk")
    out["drive"] = advice.drive;
  if (advice.code == "upgradeWindows")
    out["windows"] = advice.windows;
  return out;
}

json levelJson(const Level &level) {
  return {{"WindowsMajor", level.WindowsMajor}, {"RamGB", level.RamGB}, {"FreeGB", level.FreeGB},
          {"DirectX", level.DirectX},           {"CPU", level.CPU},     {"GPU", level.GPU}};
}

} // namespace

const char *verdictName(Verdict verdict) {
  switch (verdict) {
  case Verdict::Recommended: return "recommended";
  case Verdict::Minimum: return "minimum";
  case Verdict::Below: return "below";
  case Verdict::Unknown: return "unknown";
  case Verdict::Compare: return "compare";
  }
  return "unknown";
}

std::string normalizeName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size() && out.size() < matchedNameBytes;) {
    if (name[i] == '(') {
      if (std::string_view mark = name.substr(i);
          startsWithFold(mark, "(r)") || startsWithFold(mark, "(c)")) {
        i += 3;
        continue;
      } else if (startsWithFold(mark, "(tm)")) {
        i += 4;
        continue;
      }
    }
    if (isSpace(name[i])) {
      if (!out.empty() && out.back() != ' ')
        out += ' ';
      ++i;
      continue;
    }
    out += name[i++];
  }
  // Cut, never half a character: drop the last one, whole or not.
  if (out.size() >= matchedNameBytes) {
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
      out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0)
      out.pop_back();
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

std::vector<std::string> splitNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    std::size_t comma = text.find(", ");
    std::string name = normalizeName(text.substr(0, comma));
    if (!name.empty())
      names.push_back(std::move(name));
    text = comma == std::string_view::npos ? "" : text.substr(comma + 2);
  }
  return names;
}

bool rendersNothing(std::string_view name) {
  static const auto patterns =
      compileAll({"^Microsoft Basic (Display|Render)", "Remote Display Adapter", "Remote Desktop",
                  "Hyper-V Video", "Virtual Display", "Virtual Monitor", "Indirect Display",
                  "IddSampleDriver", "spacedesk", "DisplayLink", "Mirage Driver", "Mirror Driver"});
  return matchesAny(patterns, std::string(name));
}

Verdict judgeName(const std::string &name, const Models &models) {
  if (matchesAny(models.recommended, name))
    return Verdict::Recommended;
  if (matchesAny(models.minimum, name))
    return Verdict::Minimum;
  if (matchesAny(models.below, name))
    return Verdict::Below;
  return Verdict::Compare;
}

Judged judgeModels(std::string_view names, const Models &models, bool graphics) {
  Judged best;
  for (std::string &name : splitNames(names)) {
    if (graphics && rendersNothing(name))
      continue;
    Verdict verdict = judgeName(name, models);
    if (rank(verdict) > rank(best.verdict))
      best = {verdict, std::move(name)};
  }
  return best;
}

Report judgeScan(const json &hardware, const Product &product) {
  return judgeScan(hardware, product, judgeModels(text(hardware, "CPU"), product.cpuModels, false),
                   judgeModels(text(hardware, "GPU"), product.gpuModels, true));
}

Report judgeScan(const json &hardware, const Product &product, const Judged &cpu,
                 const Judged &gpu) {
  bool inventoryRead = !text(hardware, "OS").empty();
  Report report;
  report.lines = {osLine(hardware, product, inventoryRead),
                  x64Line(hardware, inventoryRead),
                  modelLine(hardware, "cpu", "CPU", cpu, false),
                  modelLine(hardware, "gpu", "GPU", gpu, true),
                  ramLine(hardware, product),
                  directxLine(hardware, product, inventoryRead),
                  diskLine(hardware, product)};
  judgeHeadline(report);
  return report;
}

json reportJson(const Report &report, const Requirements &requirements, const Product &product) {
  json lines = json::array();
  for (const Line &line : report.lines) {
    json out = {{"part", line.part},
                {"verdict", verdictName(line.verdict)},
                {"value", line.value},
                {"advice", adviceJson(line.advice)}};
    if (!line.matched.empty())
      out["matched"] = line.matched;
    if (!line.drive.empty())
      out["drive"] = line.drive;
    lines.push_back(std::move(out));
  }
  json products = json::array();
  for (const Product &offered : requirements.products)
    products.push_back(offered.name);
  return {
      {"product", product.name},
      {"products", products},
      {"overall", verdictName(report.overall)},
      {"open", report.open},
      {"short", report.shortfalls},
      {"lines", lines},
      {"requirements",
       {{"minimum", levelJson(product.minimum)}, {"recommended", levelJson(product.recommended)}}}};
}

const Product &chooseProduct(const Requirements &requirements, std::string_view name) {
  for (const Product &product : requirements.products)
    if (product.name == name)
      return product;
  return requirements.products.front();
}
