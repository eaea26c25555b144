// The shipped catalogue against the saved copies of the published lists,
// read here on their own: every figure is its list's, and every verdict of
// the shipped product is the one the lists' figures give.
#include "support/shipped.h"
#include "verdict.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using Figures = std::map<std::string, std::vector<std::string>>; // first field: the rest

// A CSV file's rows past its notes and header, by their first field.
Figures readCsv(const std::string &path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  Figures rows;
  bool header = true;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#' || std::exchange(header, false))
      continue;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
        fields.back() += line[++i];
      else if (line[i] == '"')
        quoted = !quoted;
      else if (line[i] == ',' && !quoted)
        fields.emplace_back();
      else
        fields.back() += line[i];
    }
    std::string first = fields.front();
    fields.erase(fields.begin());
    rows[first] = fields;
  }
  return rows;
}

// Each source's figures by list name (estimates by row key: figure, single).
std::map<std::string, Figures> savedLists() {
  std::map<std::string, Figures> lists;
  for (const auto &[id, source] : readCsv(SHIPPED_HARDWARE "/sources.csv"))
    lists[id] = readCsv(SHIPPED_HARDWARE "/" + source.at(0));
  return lists;
}

// A row's figure straight from the saved list its source names.
double listed(const std::map<std::string, Figures> &lists, const Model &model, bool single) {
  const std::string &source = single ? model.singleSource : model.source;
  if (source == Model::estimateSource)
    return std::stod(lists.at(source).at(model.key).at(single ? 1 : 0));
  return std::stod(lists.at(source).at(model.listName).at(0));
}

TEST(SavedLists, EveryRowsFigureIsItsListsFigure) {
  std::map<std::string, Figures> lists = savedLists();
  for (Part part : {Part::Processor, Part::Adapter})
    for (const Model &model : catalogue().models(part)) {
      ASSERT_TRUE(lists.contains(model.source)) << model.key;
      EXPECT_EQ(model.score, listed(lists, model, false)) << model.key;
      if (part == Part::Processor) {
        ASSERT_TRUE(lists.contains(model.singleSource)) << model.key;
        EXPECT_EQ(model.single, listed(lists, model, true)) << model.key;
      }
    }
}

// The game scale (scripts/catalogue --game-scale) gives factors by
// architecture: each must be a design some row is built on, or a renamed
// architecture would leave its rows without their factor.
TEST(SavedLists, EveryGameScaleArchitectureIsOneTheCatalogueUses) {
  std::set<std::string> used;
  for (Part part : {Part::Processor, Part::Adapter})
    for (const Model &model : catalogue().models(part))
      used.insert(model.architecture);
  Figures scale = readCsv(SHIPPED_HARDWARE "/game-scale.csv");
  EXPECT_FALSE(scale.empty());
  for (const auto &[architecture, fields] : scale) {
    EXPECT_TRUE(used.contains(architecture)) << architecture;
    EXPECT_GT(std::stod(fields.at(0)), 0) << architecture;
  }
}

// Whether the name is one the vendor judged by pattern, not by figure.
bool excepted(const Model &model, const ModelPatterns &patterns) {
  for (const auto *list : {&patterns.recommended, &patterns.minimum, &patterns.below})
    for (const auto &pattern : *list)
      if (RE2::PartialMatch(model.name, *pattern))
        return true;
  return false;
}

// A level's bar straight from the lists: the lowest figure of its
// references, each figure on its own.
struct Bar {
  double score = 0, single = 0;
};

Bar barOf(const std::map<std::string, Figures> &lists, const nlohmann::json &references,
          Part part) {
  Bar bar{1e12, 1e12};
  for (const auto &reference : references) {
    std::vector<const Model *> rows = catalogue().resolve(part, reference.get<std::string>());
    if (rows.size() > 1) // a name Windows gives a desktop and a laptop part: the desktop one
      std::erase_if(rows, [](const Model *row) { return row->kind != "desktop"; });
    EXPECT_EQ(rows.size(), 1u) << reference;
    bar.score = std::min(bar.score, listed(lists, *rows.at(0), false));
    if (part == Part::Processor)
      bar.single = std::min(bar.single, listed(lists, *rows.at(0), true));
  }
  return bar;
}

// -1 missed, 0 too near to tell (an estimate, within the engine's margin),
// 1 met.
int reach(double figure, double bar, bool estimated) {
  if (!estimated)
    return figure >= bar ? 1 : -1;
  if (figure >= (1 + estimateMargin) * bar)
    return 1;
  return figure <= (1 - estimateMargin) * bar ? -1 : 0;
}

TEST(SavedLists, TheShippedVerdictsAreTheListsVerdicts) {
  std::map<std::string, Figures> lists = savedLists();
  std::ifstream file(SHIPPED_REQUIREMENTS);
  nlohmann::json product = nlohmann::json::parse(file)["products"][0];
  Result<Requirements> requirements = loadRequirements(SHIPPED_REQUIREMENTS, catalogue());
  ASSERT_FALSE(requirements.failed()) << requirements.reason();
  const Product &shipped = requirements->products[0];
  std::size_t judged = 0, flips = 0;
  for (Part part : {Part::Processor, Part::Adapter}) {
    bool processor = part == Part::Processor;
    const char *references = processor ? "cpuReference" : "gpuReference";
    Bar minimum = barOf(lists, product["minimum"][references], part);
    Bar recommended = barOf(lists, product["recommended"][references], part);
    // Rows a level judges in games are the game scale's to check (the
    // games tests); the rest are judged by the lists' figures alone.
    auto inGames = [&](const Model &model, const Level &level) {
      return model.game > 0 && (processor ? level.cpuGame : level.gpuGame).figure > 0;
    };
    for (const Model &model : catalogue().models(part)) {
      if (excepted(model, processor ? shipped.cpuModels : shipped.gpuModels) ||
          inGames(model, shipped.minimum) || inGames(model, shipped.recommended))
        continue;
      auto level = [&](const Bar &bar, const char *level) {
        int met = reach(listed(lists, model, false), bar.score, model.estimated());
        if (processor)
          met = std::min(met, reach(listed(lists, model, true), bar.single, model.estimated()));
        int needed = product[level].value(processor ? "cpuCores" : "gpuMemoryGB", 0);
        bool enough =
            processor ? model.cores >= needed : model.memoryGB == 0 || model.memoryGB >= needed;
        return enough ? met : -1;
      };
      int top = level(recommended, "recommended"), bottom = level(minimum, "minimum");
      const char *expected = top == 1      ? "recommended"
                             : top == 0    ? "compare"
                             : bottom == 1 ? "minimum"
                             : bottom == 0 ? "compare"
                                           : "below";
      ++judged;
      flips += std::string(tierName(modelTier(model, shipped, part))) != expected;
      EXPECT_STREQ(tierName(modelTier(model, shipped, part)), expected) << model.key;
    }
  }
  EXPECT_EQ(flips, 0u) << "of " << judged << " rows judged by their figures";
}

} // namespace
