// The vendor's requirements file: read and checked once at start-up, so
// that a mistake in it stops the service instead of breaking every report.
// Each level names its reference processors and adapters, resolved in the
// hardware catalogue; the optional model patterns, the vendor's own
// exceptions, are compiled with RE2 (linear time, bounded memory).
#pragma once

#include "catalogue.h"
#include "result.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one Direct3D level the checker reports: a Direct3D 11 device found.
constexpr std::string_view direct3D11 = "11.0+";

// How a product runs on Windows on Arm, as its vendor states it: built for
// Arm, through Windows' emulation of x64, or not at all.
enum class ArmSupport { Unstated, Native, Emulated, Unsupported };

// A level's slowest reference in games: its game figure and that figure's
// error; none (0) when one of the references has no game figure, and the
// level is judged by the synthetic figures instead.
struct GameBar {
  std::vector<std::string> references; // the keys of the level's references
  double figure = 0, error = 0;
  std::string architecture; // the reference's; a converted figure shares its factor's error
  bool measured = false;
};

// One requirement level of a product.
struct Level {
  std::string id;             // "minimum", "recommended", "high" …: unique in its product
  nlohmann::json label, note; // texts per language; null when not given
  std::int64_t WindowsMajor = 0;
  double RamGB = 0;
  double FreeGB = 0;
  std::string DirectX;                     // direct3D11, or empty: no Direct3D 11 device needed
  ArmSupport arm64 = ArmSupport::Unstated; // the product's, for every level
  // Display texts: a string, or one per language; when the vendor gives
  // none, the references as the page words them: {"models": [names],
  // "cores": n} or {"models": [names], "memoryGB": n}.
  nlohmann::json CPU, GPU;
  // From the references: the slowest one's score (0 when the level names
  // none), and for processors the slowest one's single-thread figure, each
  // taken on its own; the cores a processor needs and the memory of its own
  // an adapter needs (0: any).
  double cpuScore = 0, cpuSingle = 0, gpuScore = 0;
  int cpuCores = 0, gpuMemoryGB = 0;
  GameBar cpuGame, gpuGame;
};

// The model lists of one part, in the order they are tried, before the
// catalogue: the vendor's exceptions.
struct ModelPatterns {
  std::vector<std::unique_ptr<RE2>> recommended, minimum, below;
};

struct Product {
  std::string name;
  // Lowest first, each at least as demanding as the one below. A product
  // that gives "minimum" and "recommended" has those two.
  std::vector<Level> levels;
  bool statedLevels = false; // given as "levels": its answers name them
  // The two levels the verdicts are told by: the lowest, and the next (the
  // lowest again when it is the only one).
  Level minimum, recommended;
  ModelPatterns cpuModels, gpuModels;
  ArmSupport arm64 = ArmSupport::Unstated;
  const Catalogue *catalogue = nullptr;
};

struct Requirements {
  std::vector<Product> products; // the first is the default
  // SHA-256 of the file and the catalogue, in hex: what judged the rollup.
  std::string fingerprint;
};

// The most products one requirements file may name (loadRequirements).
constexpr std::size_t maxProducts = 20;

// Bounds of a requirements file: a file of ten products with every text in
// twelve languages fits many times over, and no text can swell what each
// scan stores or each report carries.
constexpr std::size_t maxRequirementsBytes = 1 << 20;
constexpr std::size_t maxProductNameBytes = 80;
constexpr std::size_t maxLabelBytes = 120, maxNoteBytes = 600, maxDisplayTextBytes = 400;
constexpr std::size_t maxTextLanguages = 32;

// The figures a level may ask: the Windows versions there are, memory and
// free space no gaming PC lacks for want of buying more. None may be 0:
// a level that asks nothing of a part is met by every PC.
constexpr double maxWindowsMajor = 99, maxLevelRamGB = 1024, maxLevelFreeGB = 100000;

// The most levels one product may state.
constexpr std::size_t maxLevels = 8;

// Reads the file at `path`, its references resolved in `catalogue` (which
// must outlive the requirements); a failure says where and why it cannot be
// used: a pattern RE2 refuses with RE2's reason, a reference the catalogue
// lacks with the nearest keys it has.
Result<Requirements> loadRequirements(const std::string &path, const Catalogue &catalogue);

// Every fault of the file at `path`, one line each (the first of each
// product, and those of the file as a whole); none when it is sound.
std::vector<std::string> requirementFaults(const std::string &path, const Catalogue &catalogue);
