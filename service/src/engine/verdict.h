// The verdict engine: one scan judged against one product's requirements,
// line by line, with a next step for each line that falls short. It
// answers in codes and numbers; every word a person reads lives in the
// page, per language.
#pragma once

#include "requirements.h"

#include <nlohmann/json.hpp>

#include <optional>

#include <string>
#include <string_view>
#include <vector>

enum class Tier { Recommended, Minimum, Below, Unknown, Compare };

const char *tierName(Tier verdict);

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
  nlohmann::json value; // what the scan says; null when unknown
  std::string matched;  // cpu, gpu: the catalogue's model, when Windows names it otherwise
  bool builtIn = false; // gpu: the graphics built into the processor decided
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
  double score = 0, single = 0; // cpu, gpu: the catalogue's figures for the part, 0: none
};

// What the headline says first, when one step matters most: tryAgain
// (nothing could be judged), farBelow (three or more parts below the
// minimum), installGraphicsDriver (the missing driver is all that is in the
// way), install64BitWindows (32-bit Windows).
struct Lead {
  std::string code; // empty: the verdict alone
  std::vector<std::string> parts;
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
};

// Three or more parts below the minimum: the PC is far below, and its
// fixes are one summary, not a list to work through.
constexpr std::size_t farBelowParts = 3;

// Only this many bytes of a name take part in matching.
constexpr std::size_t matchedNameBytes = 256;

// A processor or adapter name as the model lists see it: without "(R)",
// "(TM)" and "(C)", runs of white space made one, cut to matchedNameBytes
// on a character boundary.
std::string normalizeName(std::string_view name);

// At most this many names of one part are looked at, and of those at most
// judgedNamesPerPart judged: a scan that lists thousands costs a report no
// more than one that lists a few (no PC has more processors or adapters).
constexpr std::size_t namesLookedAtPerPart = 32;
constexpr std::size_t judgedNamesPerPart = 16;

// The first `most` names a scan joined with ", ", normalized, empty ones
// left out.
std::vector<std::string> splitNames(std::string_view text, std::size_t most = namesLookedAtPerPart);

struct Judged {
  Tier verdict = Tier::Unknown;
  std::string name;     // the name that decided
  std::string model;    // the catalogue's name for it; empty when no single model decided
  bool builtIn = false; // adapters: graphics built into the processor
  double score = 0;     // its catalogue score (the slowest row it names); 0: not from the catalogue
  double single = 0;    // processors: the same for the single-thread figure
  std::optional<int> level; // the highest level it reaches, -1 below all; none: cannot tell
};

// What kind of PC a scan came from: Windows names some laptop parts exactly
// as their desktop namesakes, and the scan's Desktop field tells them apart.
enum class Chassis { Unknown, Desktop, Laptop };

// Judges every name a scan lists for `part` and keeps the best
// (recommended, minimum, compare, below); adapters that render nothing are
// left out. No name left: unknown. Each name is judged by its product's own
// model lists first (the vendor's exceptions), then by the catalogue against
// the level's references: at least as fast as the slowest reference (and,
// for a processor, on both figures and with enough cores; for an adapter
// with memory of its own, enough of it). A name the catalogue lacks, or
// whose rows disagree once the chassis has chosen, is compare. Adapters are
// judged beside the scan's processor names: a name Windows gives the
// graphics built into a processor without their model ("AMD Radeon(TM)
// Graphics") is judged as the model integrated.csv names for it.
Judged judgeModels(std::string_view names, const Product &product, Part part,
                   Chassis chassis = Chassis::Unknown, std::string_view processorNames = {});

// The chassis a hardware object states; unknown when the inventory was not
// read.
Chassis chassisOf(const nlohmann::json &hardware);

// The catalogue rows a name stands for on a PC of `chassis`.
std::vector<const Model *> resolveModels(const Catalogue &catalogue, Part part,
                                         const std::string &name, Chassis chassis);

// A catalogue row's tier for `product`: its exceptions by name first, then
// its score against the references.
Tier modelTier(const Model &model, const Product &product, Part part);

// `hardware` is a stored upload's hardware object (its shape checked at
// upload).
Report judgeScan(const nlohmann::json &hardware, const Product &product);

// The same with the processor and graphics already judged (the audience
// figures judge each distinct name once).
Report judgeScan(const nlohmann::json &hardware, const Product &product, const Judged &cpu,
                 const Judged &gpu);

// The report API's answer: the product judged, the products on offer, the
// headline, the lines and the requirement texts in every language given.
nlohmann::json reportJson(const Report &report, const Requirements &requirements,
                          const Product &product);

// The product named `name`, or the first.
const Product &chooseProduct(const Requirements &requirements, std::string_view name);

// Every catalogue row's tier for each product, as CSV: part, key, name,
// class, score and its source, the single-thread figure and its source
// (processors), then one column a product. For a vendor to review a
// product before deploying it.
std::string verdictTable(const Requirements &requirements, const Catalogue &catalogue);

// What share of the catalogue's desktop and laptop processors and graphics
// reach each level of each product, as a table to read: a vendor's preview
// of a requirements file.
std::string levelPreview(const Requirements &requirements, const Catalogue &catalogue);
