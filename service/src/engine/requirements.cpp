#include "requirements.h"

#include "digest.h"
#include "files.h"
#include "text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

namespace {

using json = nlohmann::json;

// A texts-per-language member: a text, or an object of texts by language,
// each of at most `maxBytes`.
bool isText(const json &value, std::size_t maxBytes) {
  auto fits = [maxBytes](const json &text) {
    return text.is_string() && text.get_ref<const std::string &>().size() <= maxBytes;
  };
  if (value.is_string())
    return fits(value);
  if (!value.is_object() || value.empty() || value.size() > maxTextLanguages)
    return false;
  return std::all_of(value.begin(), value.end(), fits);
}

std::string textRule(std::size_t maxBytes) {
  return " must be a text (or one per language) of at most " + std::to_string(maxBytes) + " bytes";
}

// A figure of a level: a number within its range.
struct Range {
  const char *member;
  double least, most; // least is excluded: none of these asks for nothing
};
constexpr Range levelRanges[] = {{"WindowsMajor", 5, maxWindowsMajor},
                                 {"RamGB", 0, maxLevelRamGB},
                                 {"FreeGB", 0, maxLevelFreeGB}};

Err checkRange(const json &level, const Range &range, const std::string &where) {
  double value = level[range.member].get<double>();
  if (value > range.least && value <= range.most)
    return {};
  char text[160];
  std::snprintf(text, sizeof text, ".%s must be more than %g and at most %g", range.member,
                range.least, range.most);
  return fail(where + text);
}

// One reference: a catalogue key, or a name as the catalogue resolves it. A
// name Windows gives several models keeps the desktop one, when there is
// exactly one.
Result<const Model *> findReference(const Catalogue &catalogue, Part part,
                                    const std::string &reference) {
  if (const Model *byKey = catalogue.byKey(part, reference))
    return byKey;
  std::vector<const Model *> found = catalogue.resolve(part, reference);
  if (found.size() > 1)
    std::erase_if(found, [](const Model *model) { return model->kind != "desktop"; });
  if (found.size() == 1)
    return found.front();
  std::string keys;
  for (const std::string &key :
       found.empty() ? catalogue.closestKeys(part, reference) : std::vector<std::string>())
    keys += (keys.empty() ? "" : ", ") + key;
  if (found.empty())
    return fail("\"" + reference + "\" is not in the hardware catalogue (closest: " + keys + ")");
  return fail("\"" + reference + "\" names several models: give its catalogue key");
}

// The slowest reference's score, and its single-thread figure (each the
// lowest of its own), 0 when `references` is absent; `names` gets each
// reference's name as the catalogue gives it.
Err readReferences(const json &level, const char *member, const Catalogue &catalogue, Part part,
                   const std::string &where, const std::string &product, double &score,
                   double &single, GameBar &game, std::vector<std::string> &names) {
  auto references = level.find(member);
  if (references == level.end())
    return {};
  bool allInGames = true;
  std::string named = where + "." + member + " of \"" + product + "\"";
  if (!references->is_array() || references->empty())
    return fail(named + " must be a list of names");
  for (const json &reference : *references) {
    if (!reference.is_string())
      return fail(named + " must be a list of names");
    Result<const Model *> model = findReference(catalogue, part, reference.get<std::string>());
    if (model.failed())
      return fail(named + ": " + model.reason());
    score = score == 0 ? (*model)->score : std::min(score, (*model)->score);
    single = single == 0 ? (*model)->single : std::min(single, (*model)->single);
    allInGames = allInGames && (*model)->game > 0;
    if (game.figure == 0 || (*model)->game < game.figure)
      game = {game.references, (*model)->game, (*model)->gameError, (*model)->architecture,
              !(*model)->gameTables.empty()};
    game.references.push_back((*model)->key);
    names.push_back((*model)->name);
  }
  if (!allInGames)
    game = {game.references};
  return {};
}

// A part's display text: the vendor's, else its references with the
// figure they come with, for the page to word in its language.
Err displayText(const json &level, const char *key, const std::string &where,
                const std::vector<std::string> &models, const char *figure, int count, json &out) {
  if (level.contains(key)) {
    if (!isText(level[key], maxDisplayTextBytes))
      return fail(where + "." + key + textRule(maxDisplayTextBytes));
    out = level[key];
    return {};
  }
  if (models.empty())
    return fail(where + "." + key + " must be a text, or the level must name references");
  out = {{"models", models}};
  if (count > 0)
    out[figure] = count;
  return {};
}

// `product` names the product in a reference's refusal, for the vendor.
Err readLevel(const json &level, const std::string &where, const std::string &product,
              const Catalogue &catalogue, Level &out) {
  if (!level.is_object())
    return fail(where + " must be an object");
  if (!level.contains("WindowsMajor") || !level["WindowsMajor"].is_number_integer())
    return fail(where + ".WindowsMajor must be a whole number");
  for (const char *key : {"RamGB", "FreeGB"})
    if (!level.contains(key) || !level[key].is_number())
      return fail(where + "." + key + " must be a number");
  for (const Range &range : levelRanges)
    if (Err err = checkRange(level, range, where); err.failed())
      return err;
  if (!level.contains("DirectX") || !level["DirectX"].is_string())
    return fail(where + ".DirectX must be a text");
  if (std::string asked = level["DirectX"].get<std::string>();
      asked != direct3D11 && !asked.empty())
    return fail(where + ".DirectX must be \"" + std::string(direct3D11) +
                "\", the one Direct3D level the checker reports, or \"\" for none");
  for (auto [key, maxBytes] : {std::pair{"label", maxLabelBytes}, {"note", maxNoteBytes}})
    if (level.contains(key) && !isText(level[key], maxBytes))
      return fail(where + "." + key + textRule(maxBytes));
  out.WindowsMajor = level["WindowsMajor"].get<std::int64_t>();
  out.RamGB = level["RamGB"].get<double>();
  out.FreeGB = level["FreeGB"].get<double>();
  out.DirectX = level["DirectX"].get<std::string>();
  out.label = level.value("label", json());
  out.note = level.value("note", json());
  std::vector<std::string> cpuNames, gpuNames;
  if (Err err = readReferences(level, "cpuReference", catalogue, Part::Processor, where, product,
                               out.cpuScore, out.cpuSingle, out.cpuGame, cpuNames);
      err.failed())
    return err;
  double noSingle = 0; // adapters have one figure
  if (Err err = readReferences(level, "gpuReference", catalogue, Part::Adapter, where, product,
                               out.gpuScore, noSingle, out.gpuGame, gpuNames);
      err.failed())
    return err;
  for (auto [member, count] :
       {std::pair{"cpuCores", &out.cpuCores}, {"gpuMemoryGB", &out.gpuMemoryGB}})
    if (level.contains(member)) {
      if (!level[member].is_number_unsigned() || level[member].get<std::uint64_t>() > 1024)
        return fail(where + "." + member + " must be a whole number");
      *count = level[member].get<int>();
    }
  if (Err err = displayText(level, "CPU", where, cpuNames, "cores", out.cpuCores, out.CPU);
      err.failed())
    return err;
  return displayText(level, "GPU", where, gpuNames, "memoryGB", out.gpuMemoryGB, out.GPU);
}

// The first field in which `higher` asks less than `lower`, as "RamGB 8 <
// 16"; empty when it asks at least as much in every one.
std::string asksLess(const Level &lower, const Level &higher) {
  const std::pair<const char *, std::pair<double, double>> fields[] = {
      {"WindowsMajor", {double(higher.WindowsMajor), double(lower.WindowsMajor)}},
      {"RamGB", {higher.RamGB, lower.RamGB}},
      {"FreeGB", {higher.FreeGB, lower.FreeGB}},
      {"cpuReference (multi-thread)", {higher.cpuScore, lower.cpuScore}},
      {"cpuReference (single-thread)", {higher.cpuSingle, lower.cpuSingle}},
      {"cpuCores", {double(higher.cpuCores), double(lower.cpuCores)}},
      {"gpuReference", {higher.gpuScore, lower.gpuScore}},
      {"gpuMemoryGB", {double(higher.gpuMemoryGB), double(lower.gpuMemoryGB)}}};
  for (const auto &[name, figures] : fields)
    // A figure a level leaves out (0: no reference, any cores) is not held
    // against the one below: the catalogue cannot judge the part there.
    if (figures.first > 0 && figures.first < figures.second) {
      char text[160];
      std::snprintf(text, sizeof text, "%s %g < %g", name, figures.first, figures.second);
      return text;
    }
  // An empty DirectX asks for no Direct3D 11 device at all.
  if (higher.DirectX.empty() && !lower.DirectX.empty())
    return "DirectX \"\" < \"" + lower.DirectX + "\"";
  return "";
}

// An id a page can carry in its answer and a vendor can read: a short word.
bool isLevelId(const json &id) {
  if (!id.is_string())
    return false;
  const std::string &text = id.get_ref<const std::string &>();
  return !text.empty() && text.size() <= 24 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The product's levels, lowest first: "levels" as given, or "minimum" and
// "recommended" as two levels of those ids.
Err readLevels(const json &product, const std::string &where, const std::string &name,
               const Catalogue &catalogue, std::vector<Level> &out) {
  json given = product.value("levels", json());
  if (given.is_null()) {
    for (const char *id : {"minimum", "recommended"}) {
      out.emplace_back();
      out.back().id = id;
      if (Err err =
              readLevel(product.value(id, json()), where + "." + id, name, catalogue, out.back());
          err.failed())
        return err;
    }
    return {};
  }
  if (product.contains("minimum") || product.contains("recommended"))
    return fail(where + " gives both levels and minimum/recommended: give one or the other");
  if (!given.is_array() || given.empty())
    return fail(where + ".levels must list at least one level");
  if (given.size() > maxLevels)
    return fail(where + ".levels names " + std::to_string(given.size()) + " levels; at most " +
                std::to_string(maxLevels));
  for (const json &level : given) {
    std::string at = where + ".levels[" + std::to_string(out.size()) + "]";
    if (!level.is_object() || !isLevelId(level.value("id", json())))
      return fail(at + ".id must be a short word (a-z, 0-9, - and _, at most 24)");
    if (!level.contains("label"))
      return fail(at + ".label must be a text");
    out.emplace_back();
    out.back().id = level["id"].get<std::string>();
    if (Err err = readLevel(level, at, name, catalogue, out.back()); err.failed())
      return err;
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
      if (out[i].id == out.back().id)
        return fail(at + ".id \"" + out.back().id + "\" is taken by levels[" + std::to_string(i) +
                    "]");
  }
  return {};
}

// Each level asks at least as much as the one below, field by field: a
// player who meets a level meets every level under it.
Err checkOrder(const std::vector<Level> &levels, const std::string &where) {
  for (std::size_t i = 1; i < levels.size(); ++i)
    if (std::string less = asksLess(levels[i - 1], levels[i]); !less.empty())
      return fail(where + ": level \"" + levels[i].id + "\" asks less than \"" + levels[i - 1].id +
                  "\" below it (" + less + ")");
  return {};
}

Err readModels(const json &models, const std::string &where, ModelPatterns &out) {
  if (models.is_null())
    return {}; // no exceptions: the catalogue decides
  if (!models.is_object())
    return fail(where + " must be an object");
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  for (const auto &[tier, patterns] : models.items()) {
    std::vector<std::unique_ptr<RE2>> *list = tier == "recommended" ? &out.recommended
                                              : tier == "minimum"   ? &out.minimum
                                              : tier == "below"     ? &out.below
                                                                    : nullptr;
    if (!list)
      return fail(where + "." + tier + " is not recommended, minimum or below");
    if (!patterns.is_array())
      return fail(where + "." + tier + " must be a list");
    for (const json &pattern : patterns) {
      if (!pattern.is_string())
        return fail(where + "." + tier + " must hold texts");
      auto compiled = std::make_unique<RE2>(pattern.get<std::string>(), options);
      if (!compiled->ok())
        return fail(where + "." + tier + ": " + pattern.dump() +
                    " is not a pattern: " + compiled->error());
      list->push_back(std::move(compiled));
    }
  }
  return {};
}

// A product's name is what a player's link and the vendor's figures choose
// it by: short, plainly visible, with no space at either end, so that two
// names that look alike are alike.
Err checkName(const json &product, const std::string &where) {
  if (!product.is_object() || !product.contains("name") || !product["name"].is_string() ||
      product["name"].get<std::string>().empty())
    return fail(where + ".name must be a text");
  const std::string &name = product["name"].get_ref<const std::string &>();
  if (name.size() > maxProductNameBytes)
    return fail(where + ".name is longer than " + std::to_string(maxProductNameBytes) + " bytes");
  if (std::optional<std::string> invisible = invisibleCharacter(name))
    return fail(where + ".name holds " + *invisible +
                ", a character a reader cannot see or that is not a plain space");
  if (name.front() == ' ' || name.back() == ' ')
    return fail(where + ".name begins or ends with a space");
  return {};
}

Err readArmSupport(const json &product, const std::string &where, ArmSupport &out) {
  auto stated = product.find("arm64");
  if (stated == product.end())
    return {};
  const std::pair<const char *, ArmSupport> ways[] = {{"native", ArmSupport::Native},
                                                      {"emulated", ArmSupport::Emulated},
                                                      {"unsupported", ArmSupport::Unsupported}};
  for (const auto &[word, support] : ways)
    if (*stated == word) {
      out = support;
      return {};
    }
  return fail(where + ".arm64 must be \"native\", \"emulated\" or \"unsupported\"");
}

Err readProduct(const json &product, const std::string &where, const Catalogue &catalogue,
                Product &out) {
  if (Err err = checkName(product, where); err.failed())
    return err;
  out.name = product["name"].get<std::string>();
  out.statedLevels = product.contains("levels");
  if (Err err = readLevels(product, where, out.name, catalogue, out.levels); err.failed())
    return err;
  if (Err err = checkOrder(out.levels, where); err.failed())
    return err;
  if (Err err = readArmSupport(product, where, out.arm64); err.failed())
    return err;
  for (Level &level : out.levels)
    level.arm64 = out.arm64;
  out.minimum = out.levels.front();
  out.recommended = out.levels[std::min<std::size_t>(1, out.levels.size() - 1)];
  if (Err err = readModels(product.value("cpuModels", json()), where + ".cpuModels", out.cpuModels);
      err.failed())
    return err;
  return readModels(product.value("gpuModels", json()), where + ".gpuModels", out.gpuModels);
}

// `text` in Unicode's composed form (NFC): two names that differ only in how
// an accent is encoded are one name.
std::string composed(const std::string &text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status))
    return text;
  icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  std::string out;
  return U_FAILURE(status) ? text : normal.toUTF8String(out);
}

// The text of a parse failure, without the library's prefix or the bytes it
// last read (the file's own text, which may hold anything).
std::string parseProblem(const json::exception &error) {
  std::string what = error.what();
  if (std::size_t tag = what.find("] "); tag != std::string::npos)
    what.erase(0, tag + 2);
  if (std::size_t echo = what.find("; last read"); echo != std::string::npos)
    what.erase(echo);
  return what;
}

// The file as JSON: a regular file of at most maxRequirementsBytes, UTF-8,
// every number within a double's range.
Result<json> readDocument(const std::string &path) {
  Result<std::string> bytes = readRegularFile(path, maxRequirementsBytes);
  if (bytes.failed())
    return bytes.err();
  if (std::optional<std::size_t> at = invalidUtf8At(*bytes))
    return fail("is not UTF-8 at byte " + std::to_string(*at));
  try {
    return json::parse(*bytes);
  } catch (const json::exception &error) { // a syntax error, or a number past a double

    return fail("is not JSON: " + parseProblem(error));
  }
}

} // namespace

std::vector<std::string> requirementFaults(const std::string &path, const Catalogue &catalogue) {
  Result<Requirements> loaded = loadRequirements(path, catalogue);
  if (!loaded.failed())
    return {};
  // Each product on its own, for a line per product at fault.
  Result<json> read = readDocument(path);
  if (read.failed())
    return {loaded.reason()};
  const json &document = *read;
  if (!document.is_object() || !document.contains("products") || !document["products"].is_array())
    return {loaded.reason()};
  std::vector<std::string> faults;
  std::size_t index = 0;
  for (const json &product : document["products"]) {
    Product read;
    if (Err err =
            readProduct(product, "products[" + std::to_string(index++) + "]", catalogue, read);
        err.failed())
      faults.push_back(err.reason());
  }
  if (faults.empty())
    faults.push_back(loaded.reason()); // the file as a whole: a name taken twice, too many
  return faults;
}

Result<Requirements> loadRequirements(const std::string &path, const Catalogue &catalogue) {
  Result<json> read = readDocument(path);
  if (read.failed())
    return read.err();
  const json &document = *read;
  if (!document.is_object() || !document.contains("products") || !document["products"].is_array() ||
      document["products"].empty()) {
    return fail("products must be a list of at least one product");
  }
  if (document["products"].size() > maxProducts)
    return fail("names " + std::to_string(document["products"].size()) + " products; at most " +
                std::to_string(maxProducts) +
                ": every upload is judged against each on arrival, and each adds ten cells per "
                "scan to the audience figures, which share one scan's privacy budget");
  Requirements requirements;
  requirements.fingerprint = sha256Hex(document.dump() + catalogue.fingerprint());
  for (const json &product : document["products"]) {
    std::string where = "products[" + std::to_string(requirements.products.size()) + "]";
    requirements.products.emplace_back();
    if (Err err = readProduct(product, where, catalogue, requirements.products.back());
        err.failed())
      return err;
    for (std::size_t i = 0; i + 1 < requirements.products.size(); ++i)
      if (composed(requirements.products[i].name) == composed(requirements.products.back().name))
        return fail(where + ": the name \"" + requirements.products.back().name +
                    "\" is taken by products[" + std::to_string(i) +
                    "]; a product is chosen by its name");
    requirements.products.back().catalogue = &catalogue;
  }
  return requirements;
}
