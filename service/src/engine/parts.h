// The seven parts a scan is judged on, one row each, in the order of the
// report's lines. A row says what the part reads of the scan, whether that
// reaches a level and how far it falls short; the verdict, the level and
// the distance of every line are derived from the rows (verdict.cpp), so a
// new part is one row here and its words in the page.
#pragma once

#include "verdict.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>

// What the parts are judged from: the scan, and its processor and graphics
// as judged by name.
struct Facts {
  const Profile &profile;
  const Judged &cpu, &gpu;
};

struct PartRow {
  const char *name;
  // What the scan says of the part, for the answer; null when unknown.
  nlohmann::json (*value)(const Facts &);
  // Whether the scan says enough to judge the part.
  bool (*known)(const Facts &);
  // Whether the part reaches `level`; none when the level asks nothing of
  // it. Processors and graphics have no such test: their names were judged
  // against every level already (byName).
  std::optional<Reach> (*reaches)(const Facts &, const Level &);
  const Judged *(*byName)(const Facts &);
  // How far the part is from `level`: {"share": of its reference} or
  // {"missingGB": n}; null when it cannot say or has nothing to add.
  nlohmann::json (*howFar)(const Facts &, const Level &);
  // The part's own step, once its line is judged.
  Advice (*advice)(const Line &, const Facts &, const Product &);
  // The figures the page shows as judged (memory installed and usable,
  // free space in whole GB); null when the value is shown as it is.
  nlohmann::json (*judged)(const Facts &);
  // The drive the part was judged on; empty when none is named.
  std::string (*drive)(const Facts &);
};

// Every part, in the order of the report's lines.
std::span<const PartRow> partRows();
