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

// One requirement level of a product.
struct Level {
  std::int64_t WindowsMajor = 0;
  double RamGB = 0;
  double FreeGB = 0;
  std::string DirectX;
  nlohmann::json CPU, GPU; // display texts: a string, or one per language
  // From the references: the slowest one's score (0 when the level names
  // none), and for processors the slowest one's single-thread figure, each
  // taken on its own; the cores a processor needs and the memory of its own
  // an adapter needs (0: any).
  double cpuScore = 0, cpuSingle = 0, gpuScore = 0;
  int cpuCores = 0, gpuMemoryGB = 0;
};

// The model lists of one part, in the order they are tried, before the
// catalogue: the vendor's exceptions.
struct ModelPatterns {
  std::vector<std::unique_ptr<RE2>> recommended, minimum, below;
};

struct Product {
  std::string name;
  Level minimum, recommended;
  ModelPatterns cpuModels, gpuModels;
  const Catalogue *catalogue = nullptr;
};

struct Requirements {
  std::vector<Product> products; // the first is the default
  // SHA-256 of the file and the catalogue, in hex: what judged the rollup.
  std::string fingerprint;
};

// The most products one requirements file may name (loadRequirements).
constexpr std::size_t maxProducts = 20;

// Reads the file at `path`, its references resolved in `catalogue` (which
// must outlive the requirements); a failure says where and why it cannot be
// used: a pattern RE2 refuses with RE2's reason, a reference the catalogue
// lacks with the nearest keys it has.
Result<Requirements> loadRequirements(const std::string &path, const Catalogue &catalogue);
