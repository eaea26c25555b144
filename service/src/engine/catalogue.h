// The hardware catalogue: the processors and graphics adapters the service
// knows, each with the figures of published benchmark lists, read from
// service/hardware at start-up and checked there. A row names its source
// and its name on the list; the figure itself is read from the saved copy
// of that list, so no figure is typed by hand. A name Windows reports
// resolves to the rows of that exact name (both cleaned up the same way) or
// to none: never to a row that merely looks alike.
#pragma once

#include "result.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class Part { Processor, Adapter };

struct Model {
  std::string key;            // unique, never reused
  std::string maker;          // Intel, AMD, NVIDIA
  std::string name;           // as Windows names it
  std::string kind;           // desktop, laptop, integrated (adapters) or workstation
  std::string architecture;   // the design it is built on: "pascal", "rdna3", "zen4-x3d"
  int cores = 0, threads = 0; // processors
  int memoryGB = 0;           // adapters: dedicated memory, 0 when none is stated
  double score = 0;           // processors: PassMark CPU Mark; adapters: G3D Mark
  double single = 0;          // processors: PassMark single-thread rating
  std::string source;         // the id in sources.csv that `score` comes from
  std::string singleSource;   // processors: the id `single` comes from
  std::string listName;       // the model's name on its list; empty for an estimate
  // The game figure, on one scale for every part of its kind: measured in
  // published game benchmarks (gameTables names them), or converted from
  // the synthetic figure (adapters' `score`, processors' `single`) by the
  // factor fitted for its architecture, within gameError; 0 when neither
  // (an architecture no table has parts of).
  double game = 0;
  std::vector<std::string> gameTables; // the games.csv ids that measured it; none when converted
  double gameError = 0;                // a converted figure's share of error; 0 when measured

  // Whether the figures are estimated, not listed: they decide a level
  // only when they clear it by estimateMargin.
  bool estimated() const { return source == estimateSource || singleSource == estimateSource; }
  static constexpr std::string_view estimateSource = "estimate";
};

// An estimated figure meets or misses a level only when it is this share
// above or below it; closer, the part is "compare". A converted game figure
// of an architecture fitted from one part is held to the same margin.
constexpr double estimateMargin = 0.15;

class Catalogue {
public:
  // Reads sources.csv, the lists it names, processors.csv, adapters.csv and
  // integrated.csv from `directory`; a failure names the file and line, the
  // key given twice, or the name a list lacks.
  static Result<Catalogue> load(const std::string &directory);

  // The rows named `name`, once both are cleaned up (comparableName); none
  // when the catalogue does not know it. Several rows share a name only
  // where Windows reports several models alike.
  std::vector<const Model *> resolve(Part part, std::string_view name) const;

  const Model *byKey(Part part, std::string_view key) const;

  // The graphics built into `processor`, when integrated.csv names it.
  const Model *integratedGraphics(const Model &processor) const;

  // The keys of the `count` rows whose names are nearest to `name`, for the
  // message that refuses a vendor's misspelt reference.
  std::vector<std::string> closestKeys(Part part, std::string_view name,
                                       std::size_t count = 3) const;

  const std::vector<Model> &models(Part part) const;

  // SHA-256 of every file read, in hex: part of what judged the audience
  // rollup.
  const std::string &fingerprint() const { return fingerprint_; }

private:
  struct Table {
    std::vector<Model> models;
    std::unordered_map<std::string, std::vector<std::size_t>> byName; // comparable name
    std::unordered_map<std::string, std::size_t> byKey;
  };
  const Table &table(Part part) const { return part == Part::Processor ? processors_ : adapters_; }

  Err readIntegrated(const std::string &path, const std::string &text);
  // Reads game-scale.csv and game-figures.csv and gives every row its game
  // figure; `read` gets both files' text.
  Err readGames(const std::string &directory, std::string &read);
  // The measured figures of game-figures.csv, each replacing its row's.
  Err readMeasured(const std::string &path, const std::string &text);

  Table processors_, adapters_;
  std::unordered_map<std::string, std::size_t> integrated_; // processor key: adapter index
  std::string fingerprint_;
};

// A name as the catalogue compares it: lower case, without "(R)", "(TM)",
// the maker's word and the words Windows adds around the model (a
// processor's clock, "n-Core Processor", "with Radeon Graphics", "11th
// Gen"; an adapter's trailing "Graphics", "Series" or "GPU"), "6 GB" as
// "6gb", single spaces.
std::string comparableName(Part part, std::string_view name);

// The second half of an A-series name that Windows splits with a comma
// ("AMD A10-7850K Radeon R7, 12 Compute Cores 4C+8G"): not a processor of
// its own.
bool isComputeCoresTail(std::string_view name);
