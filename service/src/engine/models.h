// Processors and graphics judged by name: the vendor's own model lists
// first, then the catalogue's figures against each level's references.
#pragma once

#include "profile.h"
#include "reach.h"
#include "requirements.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Judged {
  Tier verdict = Tier::Unknown;
  std::string name;     // the name that decided
  std::string model;    // the catalogue's name for it; empty when no single model decided
  bool builtIn = false; // adapters: graphics built into the processor
  double score = 0;     // its catalogue score (the slowest row it names); 0: not from the catalogue
  double single = 0;    // processors: the same for the single-thread figure
  std::optional<int> level; // the highest level it reaches, -1 below all; none: cannot tell
  // The catalogue row of the lowest game figure the name stands for; none
  // when the catalogue did not decide or the row has no game figure.
  const Model *inGames = nullptr;
};

// A game figure measured in published benchmarks meets a level within this
// share below its bar: the spread of a benchmark suite's own runs.
constexpr double measuredSpread = 0.03;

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
Judged judgeModels(const std::vector<std::string> &names, const Product &product, Part part,
                   Chassis chassis = Chassis::Unknown,
                   const std::vector<std::string> &processorNames = {});

// The same for names as a scan joins them.
Judged judgeModels(std::string_view names, const Product &product, Part part,
                   Chassis chassis = Chassis::Unknown, std::string_view processorNames = {});

// The catalogue rows a name stands for on a PC of `chassis`.
std::vector<const Model *> resolveModels(const Catalogue &catalogue, Part part,
                                         const std::string &name, Chassis chassis);

// A catalogue row's tier for `product`: its exceptions by name first, then
// its score against the references.
Tier modelTier(const Model &model, const Product &product, Part part);

// The highest of the product's levels a catalogue row reaches, -1 below
// the lowest; none when the lowest names no reference or an estimate is
// too near it to tell.
std::optional<int> modelLevel(const Model &model, const Product &product, Part part);

// A judged part's speed as a share of `level`'s slowest reference, to two
// places: in games where both are on the game scale, else by the synthetic
// figures (for a processor the shorter of its two); none when the catalogue
// did not decide or the level names no reference.
std::optional<double> shareOfLevel(Part part, const Judged &judged, const Level &level);

// What decided a part the catalogue judged against `level`: measured in
// games (the tables), its synthetic figure converted by its architecture,
// or the synthetic figures alone; null when the catalogue did not decide.
nlohmann::json evidenceJson(Part part, const Judged &judged, const Level &level);

// Whether the catalogue's model is the one Windows names, but for case,
// marks and the words Windows adds: then "judged as" would only repeat it.
bool sameName(Part part, const std::string &windows, const std::string &catalogue);
