#include "answer.h"

namespace {

using json = nlohmann::json;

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

json lineJson(const Line &line, const Product &product) {
  json out = {{"part", line.part},
              {"verdict", tierName(line.verdict)},
              {"value", line.value},
              {"advice", adviceJson(line.advice)}};
  if (!line.judged.is_null())
    out["judged"] = line.judged;
  if (!line.evidence.is_null())
    out["evidence"] = line.evidence;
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
  return out;
}

// What keeps the PC from the level above its own; a PC below the lowest is
// told its shortfalls instead.
json nextJson(const Report &report, const Product &product) {
  if (!report.next || report.next->level == 0)
    return nullptr;
  json out = {{"level", product.levels[report.next->level].id}, {"parts", report.next->parts}};
  if (report.next->parts.size() == 1 && !report.next->far.is_null())
    out.update(report.next->far);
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

json reportJson(const Report &report, const Requirements &requirements, const Product &product) {
  json lines = json::array();
  for (const Line &line : report.lines)
    lines.push_back(lineJson(line, product));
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
