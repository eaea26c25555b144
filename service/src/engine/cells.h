// The cells of the audience figures: what one day's release counts, each
// cell known by a name that keys its noise, and how the rollup's facet
// rows count toward them.
#pragma once

#include "day_counts.h"
#include "requirements.h"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The cells one scan touches on its day: what each cell's noise is scaled
// to, so that the whole of one scan is protected at the chosen epsilon.
int cellsPerScan(const Requirements &requirements);

// What a released cell counts on a day.
enum class Cell {
  Scans,            // every scan
  Overall,          // a product's headline verdict `value`
  Part,             // a product's `part` line with verdict `value`
  AloneMinimum,     // `part` alone keeps a product's scan from the minimum
  AloneRecommended, // `part` alone keeps it from the recommended
  Distribution,     // the distribution `part` ("cpu", "memory" …) has `value`
  Level,            // a product that states its levels: the highest met is `value`
  NextAlone,        // `part` alone keeps a scan from a product's level `value`
};

struct CellKey {
  Cell cell;
  std::string product;
  std::string part;
  std::string value;

  // The text that keys the cell's noise. It never changes for a cell: a
  // new text would draw its noise anew, and comparing the two releases
  // would average the noise away.
  std::string name() const;

  auto operator<=>(const CellKey &) const = default;
};

// The number a cell's name is known by in this process, made on first use;
// or, for findCellId, none when no release has the name.
std::uint32_t cellId(const std::string &name);
std::optional<std::uint32_t> findCellId(const std::string &name);

// Every name known so far, by its id. The names are never dropped, so the
// pointers stay valid for the life of the process.
std::vector<const std::string *> cellNamesById();

// The cell of a product's verdict `verdict`: its headline's when `part` is
// empty, else that part's line.
CellKey verdictCell(const std::string &product, const std::string &part,
                    const std::string &verdict);

// What a scan's highest level met may be, lowest first: below the lowest,
// each level's id, and unknown.
std::vector<std::string> levelValues(const Product &product);

// The level above `value` (a scan's highest met); none at the top or for
// unknown.
std::optional<std::string> levelAbove(const Product &product, const std::string &value);

// Every cell's true count, by day.
using TrueCounts = std::map<CellKey, std::map<std::int64_t, std::int64_t>>;

// The cells the facet rows count toward; a row of no known shape counts
// toward none.
TrueCounts countCells(const DayCounts &rows);

// Every cell a day's release holds: each product's headline, lines and
// parts alone, every value of every distribution, counted or not, so that
// a cell's presence never tells whether anyone was counted in it.
std::vector<CellKey> releasedCells(const Requirements &requirements);
