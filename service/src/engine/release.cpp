/*
 * Builds a day's noisy counts, writes them as JSON text, reads that text back and holds releases
 * in memory by day. Cells are kept sorted by id in both releaseDay and parseRelease, because the
 * lookup in scans is a binary search. The cache takes its mutex in each method; missing names the
 * days that must be added before range can return them.
 */
#include "release.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace {

using json = nlohmann::json;

} // namespace

std::optional<std::int64_t> DayRelease::scans(std::uint32_t id) const {
  // INT64_MIN sorts before any other count, so the search lands on the id's first cell even when
  // its noisy count is negative.
  auto found = std::lower_bound(cells.begin(), cells.end(), std::pair(id, INT64_MIN));
  if (found == cells.end() || found->first != id)
    return std::nullopt;
  return found->second;
}

bool DayRelease::releasedWith(const std::string &product) const {
  return std::find(products.begin(), products.end(), product) != products.end();
}

DayRelease releaseDay(std::int64_t day, const DayCounts &rows, const Requirements &requirements,
                      const CellNoise &noise, const DayRelease *before) {
  TrueCounts counts = countCells(rows);
  DayRelease release;
  release.day = day;
  release.epsilon = noise.epsilon();
  release.cellsPerScan = noise.cellsPerScan();
  release.requirements = requirements.fingerprint;
  for (const Product &product : requirements.products)
    release.products.push_back(product.name);
  // A repeated release takes the next generation, which changes the hashed message and so draws
  // fresh noise. Its budget adds up: after one release at epsilon 1, the second has generation 2
  // and spent 2.
  release.generation = before ? before->generation + 1 : 1;
  release.spent = (before ? before->spent : 0) + noise.epsilon();
  for (const CellKey &key : releasedCells(requirements)) {
    std::string name = key.name();
    // A cell without scans that day still gets noise and is released, since leaving it out would
    // reveal a true zero. A count of 0 with noise -2 is stored as -2.
    std::int64_t scans = 0;
    if (auto counted = counts.find(key); counted != counts.end())
      if (auto onDay = counted->second.find(day); onDay != counted->second.end())
        scans = onDay->second;
    release.cells.emplace_back(cellId(name), scans + noise.noise(day, name, release.generation));
  }
  std::sort(release.cells.begin(), release.cells.end());
  return release;
}

std::string releaseText(const DayRelease &release) {
  json cells = json::object();
  std::vector<const std::string *> byId = cellNamesById();
  for (const auto &[id, scans] : release.cells)
    cells[*byId[id]] = scans;
  json text = {{"day", formatDay(release.day)},
               {"epsilon", release.epsilon},
               {"cellsPerScan", release.cellsPerScan},
               {"requirements", release.requirements},
               {"products", release.products},
               {"generation", release.generation},
               {"spent", release.spent},
               {"cells", cells}};
  // Invalid UTF-8 in a name is replaced; the default handler would throw.
  return text.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<DayRelease> parseRelease(std::int64_t day, std::string_view text) {
  json parsed = json::parse(text, nullptr, false);
  // Malformed text parses to a discarded value, which is no object. On an object, [] adds a
  // missing key as null, so an absent field fails its type check.
  if (!parsed.is_object() || !parsed["cells"].is_object() || !parsed["epsilon"].is_number() ||
      !parsed["cellsPerScan"].is_number_integer() || !parsed["products"].is_array())
    return fail("the release of " + formatDay(day) + " is not one");
  DayRelease release;
  release.day = day;
  release.epsilon = parsed["epsilon"];
  release.cellsPerScan = parsed["cellsPerScan"];
  release.requirements = parsed.value("requirements", "");
  for (const json &product : parsed["products"])
    if (product.is_string())
      release.products.push_back(product);
  release.generation = parsed.value("generation", 1);
  // Text without a spent figure counts as having spent its own epsilon once.
  release.spent = parsed.value("spent", release.epsilon);
  for (const auto &[name, scans] : parsed["cells"].items())
    if (scans.is_number_integer())
      release.cells.emplace_back(cellId(name), scans.get<std::int64_t>());
  std::sort(release.cells.begin(), release.cells.end());
  return release;
}

std::vector<std::int64_t> ReleaseCache::missing(std::int64_t fromDay, std::int64_t toDay) const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> days;
  for (std::int64_t day = fromDay; day <= toDay; ++day)
    if (!byDay_.contains(day))
      days.push_back(day);
  return days;
}

void ReleaseCache::add(std::shared_ptr<const DayRelease> release) {
  std::lock_guard lock(mutex_);
  // Releases never change, so any may be dropped and read again.
  if (byDay_.size() >= cachedDays)
    byDay_.clear();
  byDay_[release->day] = std::move(release);
}

// Days not held are skipped, so the result can be shorter than the range. The shared pointers keep
// these releases alive after add clears the map.
Releases ReleaseCache::range(std::int64_t fromDay, std::int64_t toDay) const {
  std::lock_guard lock(mutex_);
  Releases releases;
  for (auto at = byDay_.lower_bound(fromDay); at != byDay_.end() && at->first <= toDay; ++at)
    releases.push_back(at->second);
  return releases;
}
