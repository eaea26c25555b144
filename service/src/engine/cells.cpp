#include "cells.h"

#include "distributions.h"
#include "rollup.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <unordered_map>

namespace {

using json = nlohmann::json;

// The cell names every release of one process refers to, each by a number
// of its own: a year of releases is summed by adding arrays.
struct CellNames {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint32_t> ids;
};

CellNames &cellNames() {
  static CellNames names;
  return names;
}

// The one part that keeps a scan from a level while every other part meets
// it; empty when none does, or several do, or a part could not be judged.
std::string aloneShort(const json &parts, bool recommended) {
  std::string alone;
  for (const auto &[part, verdict] : parts.items()) {
    bool meets = verdict == "recommended" || (!recommended && verdict == "minimum");
    bool falls = verdict == "below" || (recommended && verdict == "minimum");
    if (meets)
      continue;
    if (!falls || !alone.empty())
      return "";
    alone = part;
  }
  return alone;
}

// Adds the scans of one verdict facet (["verdict", product, overall,
// {part: verdict}]) to its cells.
void countVerdicts(TrueCounts &cells, const json &facet, const DayCount &row) {
  auto product = facet[1].get<std::string>();
  cells[verdictCell(product, "", facet[2].get<std::string>())][row.day] += row.scans;
  for (const auto &[part, verdict] : facet[3].items())
    if (verdict.is_string())
      cells[verdictCell(product, part, verdict.get<std::string>())][row.day] += row.scans;
  for (bool recommended : {false, true})
    if (std::string part = aloneShort(facet[3], recommended); !part.empty())
      cells[{recommended ? Cell::AloneRecommended : Cell::AloneMinimum, product, part, ""}]
           [row.day] += row.scans;
}

// Adds the scans of one level facet (["level", product, level, alone]).
void countLevels(TrueCounts &cells, const json &facet, const DayCount &row) {
  auto product = facet[1].get<std::string>();
  cells[{Cell::Level, product, "", facet[2].get<std::string>()}][row.day] += row.scans;
  if (std::string alone = facet[3].get<std::string>(); !alone.empty())
    cells[{Cell::NextAlone, product, alone, facet[2].get<std::string>()}][row.day] += row.scans;
}

} // namespace

int cellsPerScan(const Requirements &requirements) {
  // The day's scan count; each product's headline, its seven lines and the
  // part that alone keeps it from each level; for a product that states its
  // levels, the highest met and the part that alone keeps it from the next;
  // one value of each distribution.
  int cells = 1 + int(distributions.size());
  for (const Product &product : requirements.products)
    cells += 1 + int(partOrder.size()) + 2 + (product.statedLevels ? 2 : 0);
  return cells;
}

std::string CellKey::name() const {
  switch (cell) {
  case Cell::Scans: return "scans";
  case Cell::Overall: return "overall\n" + product + "\n" + value;
  case Cell::Part: return "part\n" + product + "\n" + part + "\n" + value;
  case Cell::AloneMinimum: return "alone-minimum\n" + product + "\n" + part;
  case Cell::AloneRecommended: return "alone-recommended\n" + product + "\n" + part;
  case Cell::Distribution: return part + "\n" + value;
  case Cell::Level: return "level\n" + product + "\n" + value;
  case Cell::NextAlone: return "next-alone\n" + product + "\n" + part + "\n" + value;
  }
  return "";
}

std::uint32_t cellId(const std::string &name) {
  CellNames &names = cellNames();
  std::lock_guard lock(names.mutex);
  return names.ids.try_emplace(name, std::uint32_t(names.ids.size())).first->second;
}

std::optional<std::uint32_t> findCellId(const std::string &name) {
  CellNames &names = cellNames();
  std::lock_guard lock(names.mutex);
  auto found = names.ids.find(name);
  return found == names.ids.end() ? std::nullopt : std::optional(found->second);
}

std::vector<const std::string *> cellNamesById() {
  CellNames &names = cellNames();
  std::lock_guard lock(names.mutex);
  // An unordered_map's elements keep their place when it grows.
  std::vector<const std::string *> byId(names.ids.size());
  for (const auto &[name, id] : names.ids)
    byId[id] = &name;
  return byId;
}

CellKey verdictCell(const std::string &product, const std::string &part,
                    const std::string &verdict) {
  return part.empty() ? CellKey{Cell::Overall, product, "", verdict}
                      : CellKey{Cell::Part, product, part, verdict};
}

std::vector<std::string> levelValues(const Product &product) {
  std::vector<std::string> values = {"below"};
  for (const Level &level : product.levels)
    values.push_back(level.id);
  values.push_back("unknown");
  return values;
}

std::optional<std::string> levelAbove(const Product &product, const std::string &value) {
  if (value == "below")
    return product.levels.front().id;
  for (std::size_t i = 0; i + 1 < product.levels.size(); ++i)
    if (product.levels[i].id == value)
      return product.levels[i + 1].id;
  return std::nullopt;
}

TrueCounts countCells(const DayCounts &rows) {
  TrueCounts cells;
  for (const DayCount &row : rows) {
    if (row.key == scansFacet) {
      cells[{Cell::Scans, "", "", ""}][row.day] += row.scans;
      continue;
    }
    json facet = json::parse(row.key, nullptr, false);
    if (!facet.is_array() || facet.size() < 2 || !facet[0].is_string() || !facet[1].is_string())
      continue;
    if (facet[0] == "verdict" && facet.size() == 4 && facet[2].is_string() && facet[3].is_object())
      countVerdicts(cells, facet, row);
    else if (facet[0] == "level" && facet.size() == 4 && facet[2].is_string() &&
             facet[3].is_string())
      countLevels(cells, facet, row);
    else if (facet.size() == 2)
      cells[{Cell::Distribution, "", facet[0].get<std::string>(), facet[1].get<std::string>()}]
           [row.day] += row.scans;
  }
  return cells;
}

std::vector<CellKey> releasedCells(const Requirements &requirements) {
  std::vector<CellKey> cells = {{Cell::Scans, "", "", ""}};
  for (const Product &product : requirements.products) {
    for (const std::string &verdict : verdictOrder)
      cells.push_back(verdictCell(product.name, "", verdict));
    for (const std::string &part : partOrder) {
      for (const std::string &verdict : verdictOrder)
        cells.push_back(verdictCell(product.name, part, verdict));
      cells.push_back({Cell::AloneMinimum, product.name, part, ""});
      cells.push_back({Cell::AloneRecommended, product.name, part, ""});
    }
    if (product.statedLevels)
      for (const std::string &level : levelValues(product)) {
        cells.push_back({Cell::Level, product.name, "", level});
        if (levelAbove(product, level))
          for (const std::string &part : partOrder)
            cells.push_back({Cell::NextAlone, product.name, part, level});
      }
  }
  for (const Distribution &distribution : distributions)
    for (const std::string &value : domainOf(distribution.kind, requirements))
      if (value != "other")
        cells.push_back({Cell::Distribution, "", distribution.kind, value});
  return cells;
}
