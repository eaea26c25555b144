#include "verdict.h"

#include "advice.h"
#include "parts.h"

#include <algorithm>

namespace {

using json = nlohmann::json;

bool judged(Tier verdict) { return verdict != Tier::Unknown && verdict != Tier::Compare; }

// The verdict and the level of a part its row tests level by level.
void judgeByLevels(Line &line, const PartRow &row, const Facts &facts, const Product &product) {
  auto reaches = [&](const Level &level) { return row.reaches(facts, level); };
  line.verdict = tierOf(reaches(product.minimum), reaches(product.recommended));
  line.level =
      levelOf(product.levels.size(), [&](std::size_t i) { return reaches(product.levels[i]); });
}

// The verdict of a part judged by name, and what the catalogue said of it.
void takeByName(Line &line, const Judged &judged, Part part, const Product &product) {
  line.verdict = judged.verdict;
  line.level = judged.level;
  if (!judged.model.empty() && !sameName(part, judged.name, judged.model))
    line.matched = judged.model;
  line.builtIn = judged.builtIn;
  line.evidence = evidenceJson(
      part, judged, judged.verdict == Tier::Below ? product.minimum : product.recommended);
}

Line judgeLine(const PartRow &row, const Facts &facts, const Product &product) {
  Line line;
  line.part = row.name;
  line.value = row.value(facts);
  line.drive = row.drive(facts);
  if (const Judged *byName = row.byName(facts))
    takeByName(line, *byName, line.part == "cpu" ? Part::Processor : Part::Adapter, product);
  else if (row.known(facts))
    judgeByLevels(line, row, facts, product);
  // A part that could not be judged reaches no level and holds none back.
  if (!judged(line.verdict))
    line.level.reset();
  line.judged = row.judged(facts);
  // How far the part is: from the minimum it missed, else toward the
  // recommended.
  bool below = line.verdict == Tier::Below;
  json far = row.howFar(facts, below ? product.minimum : product.recommended);
  if (far.contains("share")) {
    line.relative = far["share"];
    line.relativeTo = below ? "minimum" : "recommended";
  }
  line.advice = row.advice(line, facts, product);
  return line;
}

void judgeHeadline(Report &report) {
  std::vector<const Line *> decided;
  for (const Line &line : report.lines) {
    if (judged(line.verdict))
      decided.push_back(&line);
    else
      report.open.push_back(line.part);
    if (line.verdict == Tier::Below)
      report.shortfalls.push_back(line.part);
  }
  auto all = [&](Tier verdict) {
    return std::all_of(decided.begin(), decided.end(),
                       [&](const Line *line) { return line->verdict == verdict; });
  };
  if (!report.shortfalls.empty())
    report.overall = Tier::Below;
  else if (decided.empty())
    report.overall = Tier::Unknown;
  else if (!report.open.empty())
    report.overall = Tier::Compare;
  else
    report.overall = all(Tier::Recommended) ? Tier::Recommended : Tier::Minimum;
}

// The PC's level: the lowest its judged parts reach.
void judgeLevel(Report &report) {
  for (const Line &line : report.lines)
    if (line.level)
      report.level = report.level ? std::min(*report.level, *line.level) : *line.level;
}

// What keeps the PC from the level above its own (the lowest, for a PC
// below all): the parts that stop short of it and, when one alone does,
// how far it is. None at the top, or when no level could be told.
void judgeNext(Report &report, const Facts &facts, const Product &product) {
  if (!report.level || *report.level + 1 >= int(product.levels.size()))
    return;
  Next next{.level = *report.level + 1};
  const PartRow *alone = nullptr;
  for (const PartRow &row : partRows())
    if (const Line &line = lineFor(report, row.name); line.level && *line.level < next.level) {
      next.parts.push_back(line.part);
      alone = &row;
    }
  if (next.parts.size() == 1)
    next.far = alone->howFar(facts, product.levels[next.level]);
  report.next = std::move(next);
}

} // namespace

Report judgeScan(const Profile &profile, const Product &product, const Judged &cpu,
                 const Judged &gpu) {
  Facts facts{profile, cpu, gpu};
  Report report;
  for (const PartRow &row : partRows())
    report.lines.push_back(judgeLine(row, facts, product));
  fitAdvice(report, profile, product);
  judgeHeadline(report);
  chooseLead(report);
  judgeLevel(report);
  judgeNext(report, facts, product);
  return report;
}

Report judgeScan(const Profile &profile, const Product &product) {
  Judged cpu = judgeModels(profile.cpuNames, product, Part::Processor, profile.chassis);
  Judged gpu =
      judgeModels(profile.gpuNames, product, Part::Adapter, profile.chassis, profile.cpuNames);
  return judgeScan(profile, product, cpu, gpu);
}

Report judgeScan(const nlohmann::json &hardware, const Product &product) {
  return judgeScan(readProfile(hardware), product);
}

const Product &chooseProduct(const Requirements &requirements, std::string_view name) {
  for (const Product &product : requirements.products)
    if (product.name == name)
      return product;
  return requirements.products.front();
}
