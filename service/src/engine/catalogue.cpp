#include "catalogue.h"

#include "csv_rows.h"

#include "digest.h"
#include "files.h"
#include "names.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

namespace {

constexpr std::string_view processorHeader =
    "key,maker,name,class,architecture,cores,threads,source,singleSource,listName";
constexpr std::string_view adapterHeader =
    "key,maker,name,class,architecture,memoryGB,source,listName";
constexpr std::string_view sourcesHeader = "id,file,list,asOf,where";
constexpr std::string_view listHeader = "name,figure";
constexpr std::string_view estimatesHeader = "key,figure,single,sibling,reason";
constexpr std::string_view integratedHeader = "processor,adapter";
constexpr std::string_view gameScaleHeader = "architecture,factor,error,parts,source-tables";
constexpr std::string_view gameFiguresHeader = "part,key,figure,tables";

// A whole number from 0; none for anything else.
std::optional<int> wholeNumber(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

bool isKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The largest file of the catalogue: its lists run to a few hundred kB.
constexpr std::size_t maxCatalogueFileBytes = 16 << 20;

Result<std::string> readFile(const std::string &path) {
  Result<std::string> bytes = readRegularFile(path, maxCatalogueFileBytes);
  if (bytes.failed())
    return fail("cannot read " + path + ": it " + bytes.reason());
  return bytes;
}

// The figures the catalogue's rows name: each list by its source id, and
// the estimates by row key.
struct Figures {
  std::unordered_map<std::string, std::unordered_map<std::string, int>> lists;
  struct Estimate {
    int figure = 0, single = 0;
    bool used = false;
  };
  std::unordered_map<std::string, Estimate> estimates;
};

// A list as published: a few rows carry 0, no figure (multi-processor rows
// on the single-thread list); no catalogue row may take one.
Err readList(const std::string &path, const std::string &text,
             std::unordered_map<std::string, int> &figures) {
  return eachRow(path, text, listHeader, 2, [&](const Row &row) -> Err {
    std::optional<int> figure = wholeNumber(row[1]);
    if (row[0].empty() || !figure)
      return fail("must be a name and a whole number");
    if (!figures.emplace(row[0], *figure).second)
      return fail("\"" + row[0] + "\" is listed twice");
    return {};
  });
}

Err readEstimates(const std::string &path, const std::string &text, Figures &figures) {
  return eachRow(path, text, estimatesHeader, 5, [&](const Row &row) -> Err {
    std::optional<int> figure = wholeNumber(row[1]);
    std::optional<int> single = row[2].empty() ? 0 : wholeNumber(row[2]);
    if (!figure || *figure == 0 || !single)
      return fail("figure must be a whole number above 0, single one or empty");
    if (row[3].empty() || row[4].empty())
      return fail("an estimate names its sibling and its reason");
    if (!figures.estimates.emplace(row[0], Figures::Estimate{*figure, *single}).second)
      return fail("the key " + row[0] + " is given twice");
    return {};
  });
}

// sources.csv and every file it names; `read` gathers their text.
Result<Figures> readFigures(const std::string &directory, std::string &read) {
  std::string path = directory + "/sources.csv";
  Result<std::string> text = readFile(path);
  if (text.failed())
    return text.err();
  read += *text;
  std::vector<std::pair<std::string, std::string>> sources; // id, file
  Err listed = eachRow(path, *text, sourcesHeader, 5, [&](const Row &row) -> Err {
    if (!isKey(row[0]) || row[1].empty())
      return fail("a source has an id (lower-case letters, digits, hyphens) and a file");
    sources.emplace_back(row[0], row[1]);
    return {};
  });
  if (listed.failed())
    return listed;
  Figures figures;
  for (const auto &[id, file] : sources) {
    std::string listPath = directory + "/" + file;
    Result<std::string> list = readFile(listPath);
    if (list.failed())
      return list.err();
    read += *list;
    Err err = id == Model::estimateSource ? readEstimates(listPath, *list, figures)
                                          : readList(listPath, *list, figures.lists[id]);
    if (err.failed())
      return err;
  }
  return figures;
}

// One figure of a row: from the list its source names, or its estimate.
Result<int> figureOf(Figures &figures, const std::string &key, const std::string &source,
                     const std::string &listName, bool single) {
  if (source == Model::estimateSource) {
    auto estimate = figures.estimates.find(key);
    int figure = estimate == figures.estimates.end() ? 0
                 : single                            ? estimate->second.single
                                                     : estimate->second.figure;
    if (figure == 0)
      return fail("lists/estimates.csv gives no figure for " + key);
    estimate->second.used = true;
    return figure;
  }
  auto list = figures.lists.find(source);
  if (list == figures.lists.end())
    return fail("the source \"" + source + "\" is not in sources.csv");
  auto figure = list->second.find(listName);
  if (figure == list->second.end())
    return fail("\"" + listName + "\" is not on the list " + source);
  if (figure->second == 0)
    return fail("\"" + listName + "\" has no figure on the list " + source);
  return figure->second;
}

// One row's fields as a model; a failure says which field is wrong.
Result<Model> readRow(Part part, const Row &fields) {
  bool processor = part == Part::Processor;
  Model model;
  model.key = fields[0];
  model.maker = fields[1];
  model.name = fields[2];
  model.kind = fields[3];
  model.architecture = fields[4];
  if (!isKey(model.key))
    return fail("key must be lower-case letters, digits and hyphens");
  if (model.maker.empty() || model.name.empty())
    return fail("has no maker or no name");
  static const std::vector<std::string> processorKinds = {"desktop", "laptop", "workstation"};
  static const std::vector<std::string> adapterKinds = {"desktop", "laptop", "integrated",
                                                        "workstation"};
  const auto &kinds = processor ? processorKinds : adapterKinds;
  if (std::find(kinds.begin(), kinds.end(), model.kind) == kinds.end())
    return fail("class \"" + model.kind + "\" is not one of this file's");
  // The design the model is built on: what relates its synthetic figures
  // to its speed in games.
  if (!isKey(model.architecture))
    return fail("architecture must be lower-case letters, digits and hyphens, not \"" +
                model.architecture + "\"");
  model.source = fields[processor ? 7 : 6];
  model.singleSource = processor ? fields[8] : "";
  model.listName = fields.back();
  if (processor) {
    auto cores = wholeNumber(fields[5]), threads = wholeNumber(fields[6]);
    if (!cores || !threads || *cores == 0 || *threads < *cores)
      return fail("cores and threads must be whole numbers, threads at least cores");
    model.cores = *cores;
    model.threads = *threads;
  } else if (!fields[5].empty()) {
    auto memory = wholeNumber(fields[5]);
    if (!memory)
      return fail("memoryGB must be a whole number or empty");
    model.memoryGB = *memory;
  }
  return model;
}

// The row's figures, from the lists or the estimates it names. A listed row
// names its model on the list; an estimate names none.
Err setFigures(Part part, Model &model, Figures &figures) {
  bool processor = part == Part::Processor;
  bool listed = model.source != Model::estimateSource ||
                (processor && model.singleSource != Model::estimateSource);
  if (listed == model.listName.empty())
    return fail(listed ? "a listed row gives its listName" : "an estimate gives no listName");
  if (processor && listed && model.source == model.singleSource)
    return fail("source and singleSource are two lists (multi-thread, single-thread)");
  Result<int> score = figureOf(figures, model.key, model.source, model.listName, false);
  if (score.failed())
    return score.err();
  model.score = *score;
  if (!processor)
    return {};
  Result<int> single = figureOf(figures, model.key, model.singleSource, model.listName, true);
  if (single.failed())
    return single.err();
  model.single = *single;
  return {};
}

Err readTable(Part part, const std::string &path, const std::string &text, Figures &figures,
              std::vector<Model> &models) {
  bool processor = part == Part::Processor;
  auto take = [&](const Row &fields) -> Err {
    Result<Model> model = readRow(part, fields);
    if (model.failed())
      return model.err();
    if (Err err = setFigures(part, *model, figures); err.failed())
      return err;
    models.push_back(std::move(*model));
    return {};
  };
  return eachRow(path, text, processor ? processorHeader : adapterHeader, processor ? 10 : 8, take);
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace

Result<Catalogue> Catalogue::load(const std::string &directory) {
  Catalogue catalogue;
  std::string read; // every file's text, for the fingerprint
  Result<Figures> figures = readFigures(directory, read);
  if (figures.failed())
    return figures.err();
  for (Part part : {Part::Processor, Part::Adapter}) {
    std::string path = directory + (part == Part::Processor ? "/processors.csv" : "/adapters.csv");
    Result<std::string> text = readFile(path);
    if (text.failed())
      return text.err();
    read += *text;
    Table &table = part == Part::Processor ? catalogue.processors_ : catalogue.adapters_;
    if (Err err = readTable(part, path, *text, *figures, table.models); err.failed())
      return err;
    for (std::size_t i = 0; i < table.models.size(); ++i) {
      const Model &model = table.models[i];
      if (!table.byKey.emplace(model.key, i).second)
        return fail(path + ": the key " + model.key + " is given twice");
      table.byName[comparableName(part, model.name)].push_back(i);
    }
  }
  // An estimate no row uses is a figure no one checks.
  for (const auto &[key, estimate] : figures->estimates)
    if (!estimate.used)
      return fail(directory + "/lists/estimates.csv: no row of the catalogue estimates " + key);
  std::string path = directory + "/integrated.csv";
  Result<std::string> text = readFile(path);
  if (text.failed())
    return text.err();
  read += *text;
  if (Err err = catalogue.readIntegrated(path, *text); err.failed())
    return err;
  if (Err err = catalogue.readGames(directory, read); err.failed())
    return err;
  catalogue.fingerprint_ = sha256Hex(read);
  return catalogue;
}

Err Catalogue::readIntegrated(const std::string &path, const std::string &text) {
  return eachRow(path, text, integratedHeader, 2, [&](const Row &row) -> Err {
    auto adapter = adapters_.byKey.find(row[1]);
    if (!processors_.byKey.contains(row[0]) || adapter == adapters_.byKey.end())
      return fail("the processor " + row[0] + " or the adapter " + row[1] +
                  " is not in the catalogue");
    if (adapters_.models[adapter->second].kind != "integrated")
      return fail(row[1] + " is not integrated graphics");
    if (!integrated_.emplace(row[0], adapter->second).second)
      return fail("the processor " + row[0] + " is given twice");
    return {};
  });
}

namespace {

// A fraction or share as the game files write it: a plain decimal.
std::optional<double> decimal(const std::string &text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value > 0))
    return std::nullopt;
  return value;
}

// An architecture's fitted factor from synthetic to game figures, and the
// share of error of a figure it converts.
struct GameFactor {
  double factor, error;
};
using GameFactors = std::unordered_map<std::string, GameFactor>; // by architecture

Err readGameFactors(const std::string &path, const std::string &text, GameFactors &factors) {
  return eachRow(path, text, gameScaleHeader, 5, [&](const Row &row) -> Err {
    std::optional<double> factor = decimal(row[1]);
    std::optional<double> error = row[2].empty() ? estimateMargin : decimal(row[2]);
    if (!factor || !error)
      return fail("the factor and the error must be numbers above 0");
    factors[row[0]] = {*factor, *error};
    return {};
  });
}

// A row's converted game figure. The processors' factors were fitted on
// desktop parts, whose clocks hold in a game; a laptop processor's listed
// figure is its short boost, which no desktop factor converts.
void convertToGames(Model &model, Part part, const GameFactors &factors) {
  auto fitted = factors.find(model.architecture);
  if (fitted == factors.end() || (part == Part::Processor && model.kind == "laptop"))
    return;
  model.game = fitted->second.factor * (part == Part::Processor ? model.single : model.score);
  model.gameError = fitted->second.error + (model.estimated() ? estimateMargin : 0);
}

} // namespace

Err Catalogue::readGames(const std::string &directory, std::string &read) {
  GameFactors factors;
  for (const char *file : {"/game-scale.csv", "/game-figures.csv"}) {
    std::string path = directory + file;
    Result<std::string> text = readFile(path);
    if (text.failed())
      return text.err();
    read += *text;
    if (factors.empty()) {
      if (Err err = readGameFactors(path, *text, factors); err.failed())
        return err;
      // Every row its converted figure first; a measured one replaces it.
      for (Part part : {Part::Processor, Part::Adapter})
        for (Model &model : part == Part::Processor ? processors_.models : adapters_.models)
          convertToGames(model, part, factors);
    } else if (Err err = readMeasured(path, *text); err.failed()) {
      return err;
    }
  }
  return {};
}

Err Catalogue::readMeasured(const std::string &path, const std::string &text) {
  return eachRow(path, text, gameFiguresHeader, 4, [&](const Row &row) -> Err {
    Table &table = row[0] == "cpu" ? processors_ : adapters_;
    auto found = table.byKey.find(row[1]);
    std::optional<double> figure = decimal(row[2]);
    if ((row[0] != "cpu" && row[0] != "gpu") || found == table.byKey.end() || !figure ||
        row[3].empty())
      return fail("must name a part, a row of the catalogue, its figure and its tables");
    Model &model = table.models[found->second];
    model.game = *figure;
    for (std::string_view table : splitOn(row[3], ' '))
      if (!table.empty())
        model.gameTables.emplace_back(table);
    model.gameError = 0;
    return {};
  });
}

const Model *Catalogue::integratedGraphics(const Model &processor) const {
  auto found = integrated_.find(processor.key);
  return found == integrated_.end() ? nullptr : &adapters_.models[found->second];
}

std::vector<const Model *> Catalogue::resolve(Part part, std::string_view name) const {
  const Table &rows = table(part);
  std::vector<const Model *> found;
  if (auto named = rows.byName.find(comparableName(part, name)); named != rows.byName.end())
    for (std::size_t i : named->second)
      found.push_back(&rows.models[i]);
  return found;
}

const Model *Catalogue::byKey(Part part, std::string_view key) const {
  const Table &rows = table(part);
  auto found = rows.byKey.find(std::string(key));
  return found == rows.byKey.end() ? nullptr : &rows.models[found->second];
}

std::vector<std::string> Catalogue::closestKeys(Part part, std::string_view name,
                                                std::size_t count) const {
  std::string wanted = comparableName(part, name);
  std::vector<std::pair<std::size_t, const Model *>> ranked;
  for (const Model &model : models(part))
    ranked.emplace_back(editDistance(wanted, comparableName(part, model.name)), &model);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < ranked.size() && i < count; ++i)
    keys.push_back(ranked[i].second->key);
  return keys;
}

const std::vector<Model> &Catalogue::models(Part part) const { return table(part).models; }
