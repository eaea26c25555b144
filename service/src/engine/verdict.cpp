#include "verdict.h"

#include "hardware.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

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

int rank(Tier verdict) {
  switch (verdict) {
  case Tier::Recommended: return 4;
  case Tier::Minimum: return 3;
  case Tier::Compare: return 2;
  case Tier::Below: return 1;
  case Tier::Unknown: return 0;
  }
  return 0;
}

Tier judgeNumber(double value, double minimum, double recommended) {
  if (!(value > 0))
    return Tier::Unknown;
  if (value >= recommended)
    return Tier::Recommended;
  return value >= minimum ? Tier::Minimum : Tier::Below;
}

// GB still missing to reach `target`, in whole GB; 0 once reached.
double missingGB(double have, double target) {
  return have >= target ? 0 : std::ceil(target - have);
}

// A line of `part`, not judged yet.
Line lineOf(const char *part, json value = nullptr) {
  Line line;
  line.part = part;
  line.value = std::move(value);
  return line;
}

Line osLine(const json &hardware, const Product &product, bool inventoryRead) {
  Line line = lineOf("os");
  if (!inventoryRead)
    return line;
  line.value = textField(hardware, "OS");
  line.verdict =
      judgeNumber(numberField(hardware, "WindowsMajor"), double(product.minimum.WindowsMajor),
                  double(product.recommended.WindowsMajor));
  if (line.verdict == Tier::Below)
    line.advice = {.code = "upgradeWindows", .windows = product.minimum.WindowsMajor};
  return line;
}

Line x64Line(const json &hardware, bool inventoryRead) {
  Line line = lineOf("x64");
  if (!inventoryRead)
    return line;
  bool native = truthField(hardware, "NativeX64");
  line.value = native;
  line.verdict = native ? Tier::Recommended : Tier::Below;
  if (!native)
    line.advice.code = "install64BitWindows";
  return line;
}

// The part's score as a share of the level it missed (below) or reached
// towards (recommended otherwise); for a processor, of the two figures the
// one that falls shorter.
void setRelative(Line &line, const Judged &judged, const Product &product, Part part) {
  bool below = judged.verdict == Tier::Below;
  const Level &level = below ? product.minimum : product.recommended;
  double reference = part == Part::Processor ? level.cpuScore : level.gpuScore;
  if (judged.score <= 0 || reference <= 0)
    return;
  double share = judged.score / reference;
  if (part == Part::Processor && judged.single > 0 && level.cpuSingle > 0)
    share = std::min(share, judged.single / level.cpuSingle);
  line.relative = std::round(100 * share) / 100;
  line.relativeTo = below ? "minimum" : "recommended";
}

// Whether the catalogue's model is the one Windows names, but for case,
// marks and the words Windows adds: then "judged as" would only repeat it.
bool sameName(Part part, const std::string &windows, const std::string &catalogue) {
  return comparableName(part, windows) == comparableName(part, catalogue);
}

Line modelLine(const json &hardware, const Product &product, const Judged &judged, Part part) {
  bool graphics = part == Part::Adapter;
  const char *field = graphics ? "GPU" : "CPU";
  std::string names = textField(hardware, field);
  Line line = lineOf(graphics ? "gpu" : "cpu", names.empty() ? json() : json(names));
  line.verdict = judged.verdict;
  if (!judged.model.empty() && !sameName(part, judged.name, judged.model))
    line.matched = judged.model;
  line.builtIn = judged.builtIn;
  line.score = judged.score;
  line.single = judged.single;
  setRelative(line, judged, product, part);
  if (judged.verdict == Tier::Below)
    line.advice.code = graphics ? "upgradeGraphics" : "upgradeProcessor";
  // A name no list decides: the player compares it with the references.
  if (judged.verdict == Tier::Compare)
    line.advice.code = "compareModels";
  // Adapters there, but none that renders: the card's own driver is missing.
  if (graphics && judged.verdict == Tier::Unknown && !splitNames(names).empty())
    line.advice.code = "installGraphicsDriver";
  return line;
}

Line ramLine(const json &hardware, const Product &product) {
  double ramGB = numberField(hardware, "RamGB");
  Line line = lineOf("ram", ramGB > 0 ? json(ramGB) : json());
  // Windows reports what is usable, a little under what is installed (16 GB
  // shows as 15.9): judged on the nearest whole GB.
  double installedGB = std::round(ramGB);
  line.verdict = judgeNumber(installedGB, product.minimum.RamGB, product.recommended.RamGB);
  if (line.verdict == Tier::Below || line.verdict == Tier::Minimum)
    line.advice = {.code = "addMemory",
                   .toMinimumGB = missingGB(installedGB, product.minimum.RamGB),
                   .toRecommendedGB = missingGB(installedGB, product.recommended.RamGB)};
  return line;
}

Line diskLine(const json &hardware, const Product &product) {
  Line line = lineOf("disk");
  const json *disk = roomiestDisk(hardware);
  if (!disk)
    return line;
  double freeGB = (*disk)["FreeGB"].get<double>();
  std::string drive = disk->contains("Name") && (*disk)["Name"].is_string()
                          ? (*disk)["Name"].get<std::string>()
                          : "";
  line.value = freeGB;
  line.drive = drive;
  // A full disk is a finding, not an unknown; free space counts in whole GB.
  double judgedGB = wholeGB(freeGB);
  line.verdict = judgedGB >= product.recommended.FreeGB ? Tier::Recommended
                 : judgedGB >= product.minimum.FreeGB   ? Tier::Minimum
                                                        : Tier::Below;
  if (line.verdict == Tier::Below || line.verdict == Tier::Minimum)
    line.advice = {.code = "freeDisk",
                   .toMinimumGB = missingGB(judgedGB, product.minimum.FreeGB),
                   .toRecommendedGB = missingGB(judgedGB, product.recommended.FreeGB),
                   .drive = drive};
  return line;
}

Line directxLine(const json &hardware, const Product &product, bool inventoryRead) {
  std::string found = textField(hardware, "DirectX");
  Line line = lineOf("directx", inventoryRead || !found.empty() ? json(found) : json());
  if (found == "11.0+") {
    line.verdict = product.recommended.DirectX == "11.0+" ? Tier::Recommended : Tier::Minimum;
  } else if (inventoryRead) {
    // The probe ran and found no Direct3D 11 device: a driver is missing or
    // broken far more often than the card is too old.
    line.verdict = Tier::Below;
    line.advice.code = "installGraphicsDriver";
  }
  return line;
}

void judgeHeadline(Report &report) {
  std::vector<const Line *> judged;
  for (const Line &line : report.lines) {
    if (line.verdict == Tier::Unknown || line.verdict == Tier::Compare)
      report.open.push_back(line.part);
    else
      judged.push_back(&line);
    if (line.verdict == Tier::Below)
      report.shortfalls.push_back(line.part);
  }
  auto all = [&](Tier verdict) {
    return std::all_of(judged.begin(), judged.end(),
                       [&](const Line *line) { return line->verdict == verdict; });
  };
  if (!report.shortfalls.empty())
    report.overall = Tier::Below;
  else if (judged.empty())
    report.overall = Tier::Unknown;
  else if (!report.open.empty())
    report.overall = Tier::Compare;
  else
    report.overall = all(Tier::Recommended) ? Tier::Recommended : Tier::Minimum;
}

// Windows' own display driver, standing in for a card whose driver is not
// installed yet (common right after Windows is installed).
bool isBasicAdapter(std::string_view name) {
  static const auto pattern = compileAll({"^Microsoft Basic (Display|Render)"});
  return matchesAny(pattern, std::string(name));
}

// Adapters that render nothing a game could use: the basic display driver,
// remote desktop, virtual and mirror display drivers.
bool rendersNothing(std::string_view name) {
  static const auto patterns =
      compileAll({"Remote Display Adapter", "Remote Desktop", "Hyper-V Video", "Virtual Display",
                  "Virtual Monitor", "Indirect Display", "IddSampleDriver", "spacedesk",
                  "DisplayLink", "Mirage Driver", "Mirror Driver"});
  return isBasicAdapter(name) || matchesAny(patterns, std::string(name));
}

// The tier the first matching list gives one name; none when no list
// knows it.
std::optional<Tier> listedTier(const std::string &name, const ModelPatterns &models) {
  if (matchesAny(models.recommended, name))
    return Tier::Recommended;
  if (matchesAny(models.minimum, name))
    return Tier::Minimum;
  if (matchesAny(models.below, name))
    return Tier::Below;
  return std::nullopt;
}

// Whether a figure reaches its bar. A listed figure is sure either way; an
// estimate only when it clears the bar by estimateMargin, up or down.
enum class Reach { Met, Missed, Unsure };

Reach reachFigure(double figure, double bar, bool estimated) {
  if (!estimated)
    return figure >= bar ? Reach::Met : Reach::Missed;
  if (figure >= bar * (1 + estimateMargin))
    return Reach::Met;
  return figure <= bar * (1 - estimateMargin) ? Reach::Missed : Reach::Unsure;
}

// Both figures must reach their bars: one sure miss decides.
Reach bothReach(Reach first, Reach second) {
  if (first == Reach::Missed || second == Reach::Missed)
    return Reach::Missed;
  return first == Reach::Met && second == Reach::Met ? Reach::Met : Reach::Unsure;
}

// Whether `model` reaches `level`; none when the level names no reference.
// A processor reaches it on both figures, multi-thread and single-thread,
// each against its own slowest reference: a game waits on its busiest
// thread, so many slow cores do not stand in for fast ones. Graphics in the
// processor share the PC's memory: only a card's own is held against the
// level's.
std::optional<Reach> reaches(const Model &model, const Level &level, Part part) {
  bool processor = part == Part::Processor;
  double reference = processor ? level.cpuScore : level.gpuScore;
  if (reference <= 0)
    return std::nullopt;
  Reach speed = reachFigure(model.score, reference, model.source == Model::estimateSource);
  if (processor && level.cpuSingle > 0)
    speed = bothReach(speed, reachFigure(model.single, level.cpuSingle,
                                         model.singleSource == Model::estimateSource));
  bool coresMet = !processor || model.cores >= level.cpuCores;
  bool memoryMet = processor || model.memoryGB == 0 || model.memoryGB >= level.gpuMemoryGB;
  return coresMet && memoryMet ? speed : Reach::Missed;
}

// An estimate too near a level to tell is "compare", whichever level.
Tier catalogueTier(const Model &model, const Product &product, Part part) {
  // The vendor's exceptions first, by the model's name.
  if (auto listed =
          listedTier(model.name, part == Part::Processor ? product.cpuModels : product.gpuModels))
    return *listed;
  std::optional<Reach> recommended = reaches(model, product.recommended, part);
  if (recommended == Reach::Met)
    return Tier::Recommended;
  if (recommended == Reach::Unsure)
    return Tier::Compare;
  std::optional<Reach> minimum = reaches(model, product.minimum, part);
  if (!minimum || *minimum == Reach::Unsure)
    return Tier::Compare;
  return *minimum == Reach::Met ? Tier::Minimum : Tier::Below;
}

// The highest of the product's levels a catalogue row reaches, -1 below
// the lowest; none when the lowest names no reference or an estimate is too
// near it to tell. Above a level it cannot tell, the level below stands.
std::optional<int> rowLevel(const Model &model, const Product &product, Part part) {
  int reached = -1;
  for (std::size_t i = 0; i < product.levels.size(); ++i) {
    std::optional<Reach> reach = reaches(model, product.levels[i], part);
    if (!reach || *reach == Reach::Unsure)
      return i == 0 ? std::nullopt : std::optional<int>(reached);
    if (*reach == Reach::Missed)
      break;
    reached = int(i);
  }
  return reached;
}

// The level a tier from the vendor's own lists stands for.
std::optional<int> listedLevel(Tier tier, const Product &product) {
  if (tier == Tier::Recommended)
    return int(std::min<std::size_t>(1, product.levels.size() - 1));
  return tier == Tier::Minimum ? 0 : -1;
}

// The highest level whose requirement `meets` says the PC meets; levels
// ask more as they go up, so the first one missed ends it.
template <class Meets> int highestLevel(const Product &product, Meets meets) {
  int reached = -1;
  for (std::size_t i = 0; i < product.levels.size() && meets(product.levels[i]); ++i)
    reached = int(i);
  return reached;
}

Line &lineFor(Report &report, std::string_view part) {
  return *std::find_if(report.lines.begin(), report.lines.end(),
                       [&](const Line &line) { return line.part == part; });
}

// The graphics cannot be judged while the card's driver is missing: Windows'
// basic adapter stands in for it, beside or instead of built-in graphics that
// are not the card the PC games on. Direct3D waits on the same driver. Both
// lines are left unknown, the driver their one step, and no "how far" is
// said of graphics measured on the wrong adapter.
void judgeMissingDriver(Report &report, const json &hardware) {
  Line &gpu = lineFor(report, "gpu"), &directx = lineFor(report, "directx");
  std::vector<std::string> adapters = splitNames(textField(hardware, "GPU"));
  bool basicAdapter = std::any_of(adapters.begin(), adapters.end(), isBasicAdapter);
  if (!basicAdapter || gpu.verdict == Tier::Recommended || gpu.verdict == Tier::Minimum)
    return;
  gpu.verdict = Tier::Unknown;
  gpu.relative = 0;
  gpu.relativeTo.clear();
  gpu.matched.clear();
  gpu.builtIn = false;
  gpu.advice = {.code = "installGraphicsDriver"};
  if (directx.advice.code == "installGraphicsDriver") {
    directx.verdict = Tier::Unknown;
    directx.advice = {};
  }
}

// Advice that fits the PC as a whole, not one line at a time: a missing
// driver before a new card, a laptop's parts as parts it cannot swap, one
// step for a new Windows that is also 64-bit, and memory only once Windows
// can use it.
void fitAdvice(Report &report, const json &hardware, const Product &product) {
  judgeMissingDriver(report, hardware);
  Line &gpu = lineFor(report, "gpu"), &directx = lineFor(report, "directx");
  if (gpu.advice.code == "installGraphicsDriver" && directx.advice.code == "installGraphicsDriver")
    directx.advice = {};
  // A laptop's processor and graphics are part of it.
  if (chassisOf(hardware) == Chassis::Laptop) {
    Line &cpu = lineFor(report, "cpu");
    if (cpu.advice.code == "upgradeProcessor")
      cpu.advice = {.code = "laptopProcessor", .level = "minimum"};
    if (gpu.advice.code == "upgradeGraphics")
      gpu.advice = {.code = "laptopGraphics", .level = "minimum"};
  }
  // 32-bit Windows too old for the product: one installation does both.
  Line &x64 = lineFor(report, "x64"), &os = lineFor(report, "os");
  if (x64.advice.code == "install64BitWindows" && os.advice.code == "upgradeWindows") {
    x64.advice.windows = os.advice.windows;
    os.advice = {};
  }
  // 32-bit Windows uses at most 4 GB, whatever is installed.
  Line &ram = lineFor(report, "ram");
  if (x64.verdict == Tier::Below && ram.advice.code == "addMemory" && product.minimum.RamGB > 4)
    ram.advice.code = "addMemoryAfter64Bit";
}

// The step the headline leads with, the order of the steps, and what keeps
// a PC from the recommended.
void chooseLead(Report &report) {
  const std::vector<std::string> &shortfalls = report.shortfalls;
  auto isShort = [&](const char *part) {
    return std::find(shortfalls.begin(), shortfalls.end(), part) != shortfalls.end();
  };
  bool onlyTheDriver = std::all_of(shortfalls.begin(), shortfalls.end(), [](const auto &part) {
    return part == "gpu" || part == "directx";
  });
  // Graphics left unknown for the driver: the rest is judged, the driver first.
  bool driverMissing = lineFor(report, "gpu").advice.code == "installGraphicsDriver" &&
                       lineFor(report, "gpu").verdict == Tier::Unknown;
  if (report.overall == Tier::Unknown)
    report.lead = {"tryAgain", {}};
  else if (shortfalls.size() >= farBelowParts)
    report.lead = {"farBelow", shortfalls};
  else if (driverMissing)
    report.lead = {"installGraphicsDriver", {"gpu"}};
  else if (lineFor(report, "gpu").advice.code == "installGraphicsDriver" && onlyTheDriver)
    report.lead = {"installGraphicsDriver",
                   shortfalls.empty() ? std::vector<std::string>{"gpu"} : shortfalls};
  else if (isShort("x64"))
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

// The highest level each judged part reaches, and the PC's: the lowest of
// them. A part left unknown or to compare has none and holds nothing back.
void judgeLevels(Report &report, const json &hardware, const Product &product, const Judged &cpu,
                 const Judged &gpu) {
  double major = numberField(hardware, "WindowsMajor");
  double installedGB = std::round(numberField(hardware, "RamGB"));
  const json *disk = roomiestDisk(hardware);
  double freeGB = disk ? wholeGB((*disk)["FreeGB"].get<double>()) : 0;
  bool direct3D11 = textField(hardware, "DirectX") == "11.0+";
  for (Line &line : report.lines) {
    if (line.verdict == Tier::Unknown || line.verdict == Tier::Compare)
      continue;
    if (line.part == "os")
      line.level = highestLevel(product, [&](const Level &l) { return major >= l.WindowsMajor; });
    else if (line.part == "x64")
      line.level = line.verdict == Tier::Below ? -1 : int(product.levels.size()) - 1;
    else if (line.part == "cpu")
      line.level = cpu.level;
    else if (line.part == "gpu")
      line.level = gpu.level;
    else if (line.part == "ram")
      line.level = highestLevel(product, [&](const Level &l) { return installedGB >= l.RamGB; });
    else if (line.part == "directx")
      line.level = highestLevel(product, [&](const Level &) { return direct3D11; });
    else if (line.part == "disk")
      line.level = highestLevel(product, [&](const Level &l) { return freeGB >= l.FreeGB; });
    if (line.level)
      report.level = report.level ? std::min(*report.level, *line.level) : *line.level;
  }
}

json adviceJson(const Advice &advice) {
  if (advice.code.empty())
    return nullptr;
  json out = {{"code", advice.code}};
  if (advice.code == "addMemory" || advice.code == "addMemoryAfter64Bit" ||
      advice.code == "freeDisk") {
    out["toMinimumGB"] = advice.toMinimumGB;
    out["toRecommendedGB"] = advice.toRecommendedGB;
  }
  if (advice.code == "freeDisk")
    out["drive"] = advice.drive;
  if (advice.windows > 0)
    out["windows"] = advice.windows;
  if (!advice.level.empty())
    out["level"] = advice.level;
  return out;
}

json levelJson(const Level &level) {
  return {{"WindowsMajor", level.WindowsMajor}, {"RamGB", level.RamGB}, {"FreeGB", level.FreeGB},
          {"DirectX", level.DirectX},           {"CPU", level.CPU},     {"GPU", level.GPU}};
}

// A level's id, or null below the lowest.
json levelId(int level, const Product &product) {
  return level >= 0 ? json(product.levels[level].id) : json();
}

// How far one part is from `level`: for a processor or graphics the share
// of its reference it reaches (the shorter of a processor's two figures),
// for memory and disk the GB it lacks; null when the catalogue cannot say.
json howFar(const Line &line, const Level &level) {
  if (line.part == "cpu" || line.part == "gpu") {
    double reference = line.part == "cpu" ? level.cpuScore : level.gpuScore;
    if (line.score <= 0 || reference <= 0)
      return nullptr;
    double share = line.score / reference;
    if (line.part == "cpu" && line.single > 0 && level.cpuSingle > 0)
      share = std::min(share, line.single / level.cpuSingle);
    return {{"share", std::round(100 * share) / 100}};
  }
  if (line.part == "ram" && line.value.is_number())
    return {{"missingGB", missingGB(std::round(line.value.get<double>()), level.RamGB)}};
  if (line.part == "disk" && line.value.is_number())
    return {{"missingGB", missingGB(wholeGB(line.value.get<double>()), level.FreeGB)}};
  return nullptr;
}

// What keeps the PC from the level above its own: the parts that stop at
// its level and, when one alone does, how far it is. None at the top.
json nextJson(const Report &report, const Product &product) {
  int next = report.level ? *report.level + 1 : -1;
  if (next <= 0 || next >= int(product.levels.size()))
    return nullptr;
  json parts = json::array();
  const Line *alone = nullptr;
  for (const Line &line : report.lines)
    if (line.level && *line.level < next) {
      parts.push_back(line.part);
      alone = &line;
    }
  json out = {{"level", product.levels[next].id}, {"parts", parts}};
  if (parts.size() == 1)
    if (json far = howFar(*alone, product.levels[next]); !far.is_null())
      out.update(far);
  return out;
}

// The levels a product states, for a page to name and show.
json levelsJson(const Product &product) {
  json levels = json::array();
  for (const Level &level : product.levels)
    levels.push_back({{"id", level.id}, {"label", level.label}, {"note", level.note}});
  return levels;
}

} // namespace

const char *tierName(Tier verdict) {
  switch (verdict) {
  case Tier::Recommended: return "recommended";
  case Tier::Minimum: return "minimum";
  case Tier::Below: return "below";
  case Tier::Unknown: return "unknown";
  case Tier::Compare: return "compare";
  }
  return "unknown";
}

std::string normalizeName(std::string_view name) {
  std::string out;
  // A few bytes past the cut, so that the cut sees whole characters.
  for (std::size_t i = 0; i < name.size() && out.size() < matchedNameBytes + 4;) {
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
  out = cutUtf8(out, matchedNameBytes);
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

std::vector<std::string> splitNames(std::string_view text, std::size_t most) {
  std::vector<std::string> names;
  while (!text.empty() && names.size() < most) {
    std::size_t comma = text.find(", ");
    std::string name = normalizeName(text.substr(0, comma));
    if (!name.empty())
      names.push_back(std::move(name));
    text = comma == std::string_view::npos ? "" : text.substr(comma + 2);
  }
  return names;
}

// The rows that fit the chassis, when any does: a desktop PC holds no
// laptop part and the other way round.
static std::vector<const Model *> fitting(std::vector<const Model *> rows, Chassis chassis) {
  const char *other = chassis == Chassis::Desktop  ? "laptop"
                      : chassis == Chassis::Laptop ? "desktop"
                                                   : nullptr;
  std::vector<const Model *> kept = rows;
  if (other)
    std::erase_if(kept, [other](const Model *row) { return row->kind == other; });
  return kept.empty() ? rows : kept;
}

// The rows the scan's processor stands for: those of its first name the
// catalogue knows.
static std::vector<const Model *> scanProcessors(const Catalogue &catalogue,
                                                 std::string_view processorNames, Chassis chassis) {
  for (const std::string &name : splitNames(processorNames, judgedNamesPerPart))
    if (std::vector<const Model *> rows = resolveModels(catalogue, Part::Processor, name, chassis);
        !rows.empty())
      return rows;
  return {};
}

// Whether `name` is `model`'s name or its first words: "AMD Radeon
// Graphics" for the Radeon Vega 8, "Intel UHD Graphics" for the UHD
// Graphics 630, never "Intel UHD Graphics" for the Iris Xe.
static bool namesFamilyOf(const std::string &name, const Model &model) {
  std::string family = comparableName(Part::Adapter, name);
  std::string full = comparableName(Part::Adapter, model.name);
  return full == family || full.starts_with(family + " ");
}

// The rows an adapter name stands for beside the scan's processor: the
// graphics built into it when the name is that model's family name, else
// the name's own rows.
static std::vector<const Model *> adapterRows(const Catalogue &catalogue, const std::string &name,
                                              Chassis chassis,
                                              const std::vector<const Model *> &processors) {
  const Model *built = nullptr;
  for (const Model *processor : processors) {
    const Model *graphics = catalogue.integratedGraphics(*processor);
    if (!graphics || (built && graphics != built)) {
      built = nullptr; // namesakes with other graphics, or none: not narrowed
      break;
    }
    built = graphics;
  }
  if (built && namesFamilyOf(name, *built))
    return {built};
  return resolveModels(catalogue, Part::Adapter, name, chassis);
}

// One name's tier for `product`, from the catalogue rows it stands for.
static Judged judgeName(const std::string &name, const Product &product, Part part,
                        const std::vector<const Model *> &rows) {
  bool builtIn = !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const Model *row) {
    return row->kind == "integrated";
  });
  if (auto listed =
          listedTier(name, part == Part::Processor ? product.cpuModels : product.gpuModels))
    return {*listed, name, "", builtIn, 0, 0, listedLevel(*listed, product)};
  if (rows.empty())
    return {.verdict = Tier::Compare, .name = name};
  Judged judged{catalogueTier(*rows.front(), product, part),
                name,
                rows.front()->name,
                builtIn,
                rows.front()->score,
                rows.front()->single,
                rowLevel(*rows.front(), product, part)};
  for (const Model *row : rows) {
    if (catalogueTier(*row, product, part) != judged.verdict)
      return {.verdict = Tier::Compare, .name = name, .builtIn = builtIn}; // namesakes judged apart
    judged.score = std::min(judged.score, row->score);
    judged.single = std::min(judged.single, row->single);
    if (row->name != judged.model)
      judged.model.clear(); // namesakes: no one model to name
    std::optional<int> level = rowLevel(*row, product, part);
    judged.level =
        level && judged.level ? std::optional<int>(std::min(*level, *judged.level)) : std::nullopt;
  }
  return judged;
}

Judged judgeModels(std::string_view names, const Product &product, Part part, Chassis chassis,
                   std::string_view processorNames) {
  const Catalogue *catalogue = product.catalogue;
  std::vector<const Model *> processors;
  if (catalogue && part == Part::Adapter)
    processors = scanProcessors(*catalogue, processorNames, chassis);
  Judged best;
  std::size_t judged = 0;
  for (std::string &name : splitNames(names)) {
    if (part == Part::Adapter && rendersNothing(name))
      continue;
    if (part == Part::Processor && isComputeCoresTail(name))
      continue;
    if (judged++ == judgedNamesPerPart)
      break;
    std::vector<const Model *> rows;
    if (catalogue)
      rows = part == Part::Adapter ? adapterRows(*catalogue, name, chassis, processors)
                                   : resolveModels(*catalogue, part, name, chassis);
    Judged one = judgeName(name, product, part, rows);
    if (rank(one.verdict) > rank(best.verdict))
      best = std::move(one);
  }
  return best;
}

Report judgeScan(const json &hardware, const Product &product) {
  Chassis chassis = chassisOf(hardware);
  std::string processors = textField(hardware, "CPU");
  return judgeScan(
      hardware, product, judgeModels(processors, product, Part::Processor, chassis),
      judgeModels(textField(hardware, "GPU"), product, Part::Adapter, chassis, processors));
}

Chassis chassisOf(const json &hardware) {
  auto desktop = hardware.find("Desktop");
  if (textField(hardware, "OS").empty() || desktop == hardware.end() || !desktop->is_boolean())
    return Chassis::Unknown;
  return desktop->get<bool>() ? Chassis::Desktop : Chassis::Laptop;
}

Report judgeScan(const json &hardware, const Product &product, const Judged &cpu,
                 const Judged &gpu) {
  bool inventoryRead = !textField(hardware, "OS").empty();
  Report report;
  report.lines = {osLine(hardware, product, inventoryRead),
                  x64Line(hardware, inventoryRead),
                  modelLine(hardware, product, cpu, Part::Processor),
                  modelLine(hardware, product, gpu, Part::Adapter),
                  ramLine(hardware, product),
                  directxLine(hardware, product, inventoryRead),
                  diskLine(hardware, product)};
  fitAdvice(report, hardware, product);
  judgeHeadline(report);
  chooseLead(report);
  judgeLevels(report, hardware, product, cpu, gpu);
  return report;
}

json reportJson(const Report &report, const Requirements &requirements, const Product &product) {
  json lines = json::array();
  for (const Line &line : report.lines) {
    json out = {{"part", line.part},
                {"verdict", tierName(line.verdict)},
                {"value", line.value},
                {"advice", adviceJson(line.advice)}};
    if (!line.matched.empty())
      out["matched"] = line.matched;
    if (line.builtIn)
      out["builtIn"] = true;
    if (line.relative > 0)
      out["relative"] = {{"to", line.relativeTo}, {"share", line.relative}};
    if (!line.drive.empty())
      out["drive"] = line.drive;
    if (product.statedLevels && line.level)
      out["level"] = levelId(*line.level, product);
    lines.push_back(std::move(out));
  }
  json products = json::array();
  for (const Product &offered : requirements.products)
    products.push_back(offered.name);
  json answer = {
      {"product", product.name},
      {"products", products},
      {"overall", tierName(report.overall)},
      {"open", report.open},
      {"short", report.shortfalls},
      {"toRecommended", report.toRecommended},
      {"steps", report.steps},
      {"lead", report.lead.code.empty()
                   ? json()
                   : json{{"code", report.lead.code}, {"parts", report.lead.parts}}},
      {"lines", lines},
      {"requirements",
       {{"minimum", levelJson(product.minimum)}, {"recommended", levelJson(product.recommended)}}}};
  // A product that states its levels is answered in them; one that gives
  // minimum and recommended, as it always was.
  if (product.statedLevels) {
    answer["level"] = report.level ? levelId(*report.level, product) : json();
    answer["levels"] = levelsJson(product);
    answer["next"] = nextJson(report, product);
    json levels = json::array();
    for (const Level &level : product.levels)
      levels.push_back(levelJson(level));
    answer["requirements"]["levels"] = levels;
  }
  return answer;
}

const Product &chooseProduct(const Requirements &requirements, std::string_view name) {
  for (const Product &product : requirements.products)
    if (product.name == name)
      return product;
  return requirements.products.front();
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char c : text)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

} // namespace

std::vector<const Model *> resolveModels(const Catalogue &catalogue, Part part,
                                         const std::string &name, Chassis chassis) {
  return fitting(catalogue.resolve(part, name), chassis);
}

Tier modelTier(const Model &model, const Product &product, Part part) {
  return catalogueTier(model, product, part);
}

std::string verdictTable(const Requirements &requirements, const Catalogue &catalogue) {
  std::string csv = "part,key,name,class,score,source,single,singleSource";
  for (const Product &product : requirements.products)
    csv += "," + csvField(product.name);
  csv += "\n";
  for (Part part : {Part::Processor, Part::Adapter})
    for (const Model &model : catalogue.models(part)) {
      bool processor = part == Part::Processor;
      csv += std::string(processor ? "cpu" : "gpu") + "," + model.key + "," + csvField(model.name) +
             "," + model.kind + "," + std::to_string(int(model.score)) + "," + model.source + "," +
             (processor ? std::to_string(int(model.single)) : "") + "," + model.singleSource;
      for (const Product &product : requirements.products)
        csv += std::string(",") + tierName(modelTier(model, product, part));
      csv += "\n";
    }
  return csv;
}

std::string levelPreview(const Requirements &requirements, const Catalogue &catalogue) {
  std::string table;
  auto line = [&table](const std::string &first, const std::vector<std::string> &rest) {
    char text[64];
    std::snprintf(text, sizeof text, "%-28s", first.c_str());
    table += text;
    for (const std::string &cell : rest) {
      std::snprintf(text, sizeof text, "%12s", cell.c_str());
      table += text;
    }
    table += "\n";
  };
  for (const Product &product : requirements.products) {
    table += product.name + ": the share of the catalogue's parts that reach each level\n";
    line("level", {"cpu desktop", "cpu laptop", "gpu desktop", "gpu laptop"});
    for (std::size_t i = 0; i < product.levels.size(); ++i) {
      std::vector<std::string> shares;
      for (Part part : {Part::Processor, Part::Adapter})
        for (const char *kind : {"desktop", "laptop"}) {
          int rows = 0, reaching = 0;
          for (const Model &model : catalogue.models(part)) {
            // Graphics in the processor go with laptops and desktops alike.
            bool counted =
                model.kind == kind || (part == Part::Adapter && model.kind == "integrated");
            if (!counted)
              continue;
            ++rows;
            std::optional<int> level = rowLevel(model, product, part);
            reaching += level && *level >= int(i);
          }
          shares.push_back(rows ? std::to_string((100 * reaching + rows / 2) / rows) + " %" : "-");
        }
      line(product.levels[i].id, shares);
    }
    table += "\n";
  }
  return table;
}
