// The verdict engine: one scan judged against one product's requirements,
// line by line, with a next step for each line that falls short. It
// answers in codes and numbers; every word a person reads lives in the
// page, per language.
#pragma once

#include "models.h"
#include "profile.h"
#include "reach.h"
#include "requirements.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The step for graphics whose card's driver is missing: the lines of
// graphics and of Direct3D both wait on it.
constexpr std::string_view installGraphicsDriver = "installGraphicsDriver";

// What the user can do about a line: a code and its numbers.
struct Advice {
  std::string code;           // empty: nothing to do
  double toMinimumGB = 0;     // addMemory, freeDisk: still missing, 0 once met
  double toRecommendedGB = 0; //   the same for the recommended value
  std::string drive;          // freeDisk: the drive to free it on
  std::int64_t windows = 0;   // upgradeWindows: the version the minimum asks
  std::string level;          // laptopProcessor, laptopGraphics: the level missed
};

struct Line {
  std::string part; // os, x64, cpu, gpu, ram, directx, disk
  Tier verdict = Tier::Unknown;
  nlohmann::json value;  // what the scan says; null when unknown
  nlohmann::json judged; // ram, disk: the figures judged, as the page shows them; null otherwise
  std::string matched;   // cpu, gpu: the catalogue's model, when Windows names it otherwise
  bool builtIn = false;  // gpu: the graphics built into the processor decided
  // cpu, gpu: what the catalogue judged by: {"kind": "measured", "tables":
  // [...]} in games, {"kind": "converted", "architecture": …} from a
  // synthetic figure, {"kind": "synthetic"}; null when it did not decide.
  nlohmann::json evidence;
  // cpu, gpu: the part's score as a share of a level's references (the
  // minimum's for a part below it, else the recommended's); 0 when the
  // catalogue did not decide.
  double relative = 0;
  std::string relativeTo; // "minimum" or "recommended"
  std::string drive;      // disk: the drive whose free space was judged
  Advice advice;
  // The highest of the product's levels the part reaches (an index, -1
  // below the lowest); none when the part could not be judged.
  std::optional<int> level;
};

// What the headline says first, when one step matters most: tryAgain
// (nothing could be judged), farBelow (three or more parts below the
// minimum), installGraphicsDriver (the missing driver is all that is in the
// way), install64BitWindows (32-bit Windows).
struct Lead {
  std::string code; // empty: the verdict alone
  std::vector<std::string> parts;
};

// What keeps a PC from the level above its own.
struct Next {
  int level = 0;                  // the level above, an index
  std::vector<std::string> parts; // the judged parts that stop below it
  nlohmann::json far;             // when one part alone does: how far it is; else null
};

struct Report {
  std::vector<Line> lines;
  Tier overall = Tier::Unknown;
  std::vector<std::string> open;          // parts left unknown or to compare
  std::vector<std::string> shortfalls;    // parts below the minimum
  std::vector<std::string> toRecommended; // parts at the minimum only
  std::vector<std::string> steps;         // parts with advice, in the order to take them
  Lead lead;
  // The highest level the PC meets: the lowest its judged parts reach; none
  // when no part could be judged.
  std::optional<int> level;
  std::optional<Next> next; // none at the top, or when no level could be told
};

// Three or more parts below the minimum: the PC is far below, and its
// fixes are one summary, not a list to work through.
constexpr std::size_t farBelowParts = 3;

// The scan judged against `product`, its processor and graphics judged by
// name here.
Report judgeScan(const Profile &profile, const Product &product);

// The same with the processor and graphics already judged (the audience
// figures judge each distinct name once).
Report judgeScan(const Profile &profile, const Product &product, const Judged &cpu,
                 const Judged &gpu);

// `hardware` is a stored upload's hardware object (its shape checked at
// upload).
Report judgeScan(const nlohmann::json &hardware, const Product &product);

// The product named `name`, or the first.
const Product &chooseProduct(const Requirements &requirements, std::string_view name);
