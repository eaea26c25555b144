#include "models.h"

#include "names.h"

#include <algorithm>
#include <cmath>

namespace {

int rank(Tier verdict) {
  switch (verdict) {
  case Tier::Recommended: return 4;
  case Tier::Minimum: return 3;
  case Tier::Compare: return 2;
  case Tier::Below: return 1;
  case Tier::Unknown: return 0;
  }
  return 0;
}

const ModelPatterns &patternsOf(const Product &product, Part part) {
  return part == Part::Processor ? product.cpuModels : product.gpuModels;
}

// The tier the first matching list gives one name; none when no list
// knows it.
std::optional<Tier> listedTier(const std::string &name, const ModelPatterns &models) {
  if (matchesAny(models.recommended, name))
    return Tier::Recommended;
  if (matchesAny(models.minimum, name))
    return Tier::Minimum;
  if (matchesAny(models.below, name))
    return Tier::Below;
  return std::nullopt;
}

// The level a tier from the vendor's own lists stands for.
std::optional<int> listedLevel(Tier tier, const Product &product) {
  if (tier == Tier::Recommended)
    return int(std::min<std::size_t>(1, product.levels.size() - 1));
  return tier == Tier::Minimum ? 0 : -1;
}

// Whether a figure reaches its bar: surely when it has no error to speak
// of, else only when it clears the bar by its share of error, up or down.
Reach reachWithin(double figure, double bar, double error) {
  if (error <= 0)
    return figure >= bar ? Reach::Met : Reach::Missed;
  if (figure >= bar * (1 + error))
    return Reach::Met;
  return figure <= bar * (1 - error) ? Reach::Missed : Reach::Unsure;
}

// A listed figure is sure either way; an estimate within estimateMargin.
Reach reachFigure(double figure, double bar, bool estimated) {
  return reachWithin(figure, bar, estimated ? estimateMargin : 0);
}

// Whether a game figure reaches the level's: measured against measured,
// within the suite's spread; converted by the bar's own factor, as surely as
// the synthetic figures compare (the factor's error is common to both);
// otherwise only when it clears the bar by the errors of the converted,
// taken together as independent errors are.
Reach reachGame(const Model &model, const GameBar &bar) {
  // The references are the vendor's words: each reaches its own level.
  if (std::find(bar.references.begin(), bar.references.end(), model.key) != bar.references.end())
    return Reach::Met;
  bool measured = !model.gameTables.empty();
  if (measured && bar.measured)
    return model.game >= bar.figure * (1 - measuredSpread) ? Reach::Met : Reach::Missed;
  bool oneFactor = !measured && !bar.measured && model.architecture == bar.architecture;
  double error =
      oneFactor ? (model.estimated() ? estimateMargin : 0) : std::hypot(model.gameError, bar.error);
  return reachWithin(model.game, bar.figure, error);
}

const GameBar &gameBar(const Level &level, Part part) {
  return part == Part::Processor ? level.cpuGame : level.gpuGame;
}

// Whether `model` is judged against `level` in games: both are on the game
// scale.
bool onGameScale(const Model &model, const Level &level, Part part) {
  return gameBar(level, part).figure > 0 && model.game > 0;
}

// Both figures must reach their bars: one sure miss decides.
Reach bothReach(Reach first, Reach second) {
  if (first == Reach::Missed || second == Reach::Missed)
    return Reach::Missed;
  return first == Reach::Met && second == Reach::Met ? Reach::Met : Reach::Unsure;
}

// Whether `model` reaches `level`; none when the level names no reference.
// In games, where the part and every reference of the level are on the
// game scale. Otherwise by the synthetic figures: a processor on both,
// multi-thread and single-thread, each against its own slowest reference (a
// game waits on its busiest thread, so many slow cores do not stand in for
// fast ones). Graphics in the processor share the PC's memory: only a
// card's own is held against the level's.
std::optional<Reach> reaches(const Model &model, const Level &level, Part part) {
  bool processor = part == Part::Processor;
  double reference = processor ? level.cpuScore : level.gpuScore;
  if (reference <= 0)
    return std::nullopt;
  Reach speed;
  if (onGameScale(model, level, part)) {
    speed = reachGame(model, gameBar(level, part));
  } else {
    speed = reachFigure(model.score, reference, model.source == Model::estimateSource);
    if (processor && level.cpuSingle > 0)
      speed = bothReach(speed, reachFigure(model.single, level.cpuSingle,
                                           model.singleSource == Model::estimateSource));
  }
  bool coresMet = !processor || model.cores >= level.cpuCores;
  bool memoryMet = processor || model.memoryGB == 0 || model.memoryGB >= level.gpuMemoryGB;
  return coresMet && memoryMet ? speed : Reach::Missed;
}

Tier catalogueTier(const Model &model, const Product &product, Part part) {
  // The vendor's exceptions first, by the model's name.
  if (auto listed = listedTier(model.name, patternsOf(product, part)))
    return *listed;
  return tierOf(reaches(model, product.minimum, part), reaches(model, product.recommended, part));
}

// The rows that fit the chassis, when any does: a desktop PC holds no
// laptop part and the other way round.
std::vector<const Model *> fitting(std::vector<const Model *> rows, Chassis chassis) {
  const char *other = chassis == Chassis::Desktop  ? "laptop"
                      : chassis == Chassis::Laptop ? "desktop"
                                                   : nullptr;
  std::vector<const Model *> kept = rows;
  if (other)
    std::erase_if(kept, [other](const Model *row) { return row->kind == other; });
  return kept.empty() ? rows : kept;
}

// The rows the scan's processor stands for: those of its first name the
// catalogue knows.
std::vector<const Model *> scanProcessors(const Catalogue &catalogue,
                                          const std::vector<std::string> &processorNames,
                                          Chassis chassis) {
  for (std::size_t i = 0; i < processorNames.size() && i < judgedNamesPerPart; ++i)
    if (std::vector<const Model *> rows =
            resolveModels(catalogue, Part::Processor, processorNames[i], chassis);
        !rows.empty())
      return rows;
  return {};
}

// Whether `name` is `model`'s name or its first words: "AMD Radeon
// Graphics" for the Radeon Vega 8, "Intel UHD Graphics" for the UHD
// Graphics 630, never "Intel UHD Graphics" for the Iris Xe.
bool namesFamilyOf(const std::string &name, const Model &model) {
  std::string family = comparableName(Part::Adapter, name);
  std::string full = comparableName(Part::Adapter, model.name);
  return full == family || full.starts_with(family + " ");
}

// The rows an adapter name stands for beside the scan's processor: the
// graphics built into it when the name is that model's family name, else
// the name's own rows.
std::vector<const Model *> adapterRows(const Catalogue &catalogue, const std::string &name,
                                       Chassis chassis,
                                       const std::vector<const Model *> &processors) {
  const Model *built = nullptr;
  for (const Model *processor : processors) {
    const Model *graphics = catalogue.integratedGraphics(*processor);
    if (!graphics || (built && graphics != built)) {
      built = nullptr; // namesakes with other graphics, or none: not narrowed
      break;
    }
    built = graphics;
  }
  if (built && namesFamilyOf(name, *built))
    return {built};
  return resolveModels(catalogue, Part::Adapter, name, chassis);
}

// One name's tier for `product`, from the catalogue rows it stands for.
Judged judgeName(const std::string &name, const Product &product, Part part,
                 const std::vector<const Model *> &rows) {
  bool builtIn = !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const Model *row) {
    return row->kind == "integrated";
  });
  if (auto listed = listedTier(name, patternsOf(product, part)))
    return {*listed, name, "", builtIn, 0, 0, listedLevel(*listed, product)};
  if (rows.empty())
    return {.verdict = Tier::Compare, .name = name};
  Judged judged{catalogueTier(*rows.front(), product, part),
                name,
                rows.front()->name,
                builtIn,
                rows.front()->score,
                rows.front()->single,
                modelLevel(*rows.front(), product, part)};
  for (const Model *row : rows) {
    if (catalogueTier(*row, product, part) != judged.verdict)
      return {.verdict = Tier::Compare, .name = name, .builtIn = builtIn}; // namesakes judged apart
    judged.score = std::min(judged.score, row->score);
    judged.single = std::min(judged.single, row->single);
    if (row->game > 0 && (!judged.inGames || row->game < judged.inGames->game))
      judged.inGames = row;
    if (row->name != judged.model)
      judged.model.clear(); // namesakes: no one model to name
    std::optional<int> level = modelLevel(*row, product, part);
    judged.level =
        level && judged.level ? std::optional<int>(std::min(*level, *judged.level)) : std::nullopt;
  }
  return judged;
}

} // namespace

Judged judgeModels(const std::vector<std::string> &names, const Product &product, Part part,
                   Chassis chassis, const std::vector<std::string> &processorNames) {
  const Catalogue *catalogue = product.catalogue;
  std::vector<const Model *> processors;
  if (catalogue && part == Part::Adapter)
    processors = scanProcessors(*catalogue, processorNames, chassis);
  Judged best;
  std::size_t judged = 0;
  for (const std::string &name : names) {
    if (part == Part::Adapter && rendersNothing(name))
      continue;
    if (part == Part::Processor && isComputeCoresTail(name))
      continue;
    if (judged++ == judgedNamesPerPart)
      break;
    std::vector<const Model *> rows;
    if (catalogue)
      rows = part == Part::Adapter ? adapterRows(*catalogue, name, chassis, processors)
                                   : resolveModels(*catalogue, part, name, chassis);
    Judged one = judgeName(name, product, part, rows);
    if (rank(one.verdict) > rank(best.verdict))
      best = std::move(one);
  }
  return best;
}

Judged judgeModels(std::string_view names, const Product &product, Part part, Chassis chassis,
                   std::string_view processorNames) {
  return judgeModels(splitNames(names), product, part, chassis, splitNames(processorNames));
}

std::vector<const Model *> resolveModels(const Catalogue &catalogue, Part part,
                                         const std::string &name, Chassis chassis) {
  return fitting(catalogue.resolve(part, name), chassis);
}

Tier modelTier(const Model &model, const Product &product, Part part) {
  return catalogueTier(model, product, part);
}

std::optional<int> modelLevel(const Model &model, const Product &product, Part part) {
  return levelOf(product.levels.size(),
                 [&](std::size_t i) { return reaches(model, product.levels[i], part); });
}

// Whether the part and the level are both on the game scale.
bool judgedInGames(Part part, const Judged &judged, const Level &level) {
  return judged.inGames && onGameScale(*judged.inGames, level, part);
}

std::optional<double> shareOfLevel(Part part, const Judged &judged, const Level &level) {
  double reference = part == Part::Processor ? level.cpuScore : level.gpuScore;
  if (judged.score <= 0 || reference <= 0)
    return std::nullopt;
  double share = judged.score / reference;
  if (judgedInGames(part, judged, level))
    share = judged.inGames->game / gameBar(level, part).figure;
  else if (part == Part::Processor && judged.single > 0 && level.cpuSingle > 0)
    share = std::min(share, judged.single / level.cpuSingle);
  return std::round(100 * share) / 100;
}

nlohmann::json evidenceJson(Part part, const Judged &judged, const Level &level) {
  if (judged.score <= 0)
    return nullptr;
  if (!judgedInGames(part, judged, level))
    return {{"kind", "synthetic"}};
  const Model &row = *judged.inGames;
  if (row.gameTables.empty())
    return {{"kind", "converted"}, {"architecture", row.architecture}};
  return {{"kind", "measured"}, {"tables", row.gameTables}};
}

bool sameName(Part part, const std::string &windows, const std::string &catalogue) {
  return comparableName(part, windows) == comparableName(part, catalogue);
}
