#include "requirements.h"

#include "digest.h"

#include <fstream>
#include <sstream>

namespace {

using json = nlohmann::json;

bool isText(const json &value) {
  if (value.is_string())
    return true;
  if (!value.is_object() || value.empty())
    return false;
  for (const json &text : value)
    if (!text.is_string())
      return false;
  return true;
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
// lowest of its own), 0 when `references` is absent.
Err readReferences(const json &level, const char *member, const Catalogue &catalogue, Part part,
                   const std::string &where, const std::string &product, double &score,
                   double &single) {
  auto references = level.find(member);
  if (references == level.end())
    return {};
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
  }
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
  for (const char *key : {"DirectX", "CPU", "GPU"})
    if (!level.contains(key) || !isText(level[key]))
      return fail(where + "." + key + " must be a text");
  if (!level["DirectX"].is_string())
    return fail(where + ".DirectX must be a text");
  out = {level["WindowsMajor"].get<std::int64_t>(),
         level["RamGB"].get<double>(),
         level["FreeGB"].get<double>(),
         level["DirectX"].get<std::string>(),
         level["CPU"],
         level["GPU"]};
  if (Err err = readReferences(level, "cpuReference", catalogue, Part::Processor, where, product,
                               out.cpuScore, out.cpuSingle);
      err.failed())
    return err;
  double noSingle = 0; // adapters have one figure
  if (Err err = readReferences(level, "gpuReference", catalogue, Part::Adapter, where, product,
                               out.gpuScore, noSingle);
      err.failed())
    return err;
  for (auto [member, count] :
       {std::pair{"cpuCores", &out.cpuCores}, {"gpuMemoryGB", &out.gpuMemoryGB}})
    if (level.contains(member)) {
      if (!level[member].is_number_unsigned() || level[member].get<std::uint64_t>() > 1024)
        return fail(where + "." + member + " must be a whole number");
      *count = level[member].get<int>();
    }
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

Err readProduct(const json &product, const std::string &where, const Catalogue &catalogue,
                Product &out) {
  if (!product.is_object() || !product.contains("name") || !product["name"].is_string() ||
      product["name"].get<std::string>().empty())
    return fail(where + ".name must be a text");
  out.name = product["name"].get<std::string>();
  if (Err err = readLevel(product.value("minimum", json()), where + ".minimum", out.name, catalogue,
                          out.minimum);
      err.failed())
    return err;
  if (Err err = readLevel(product.value("recommended", json()), where + ".recommended", out.name,
                          catalogue, out.recommended);
      err.failed())
    return err;
  if (Err err = readModels(product.value("cpuModels", json()), where + ".cpuModels", out.cpuModels);
      err.failed())
    return err;
  return readModels(product.value("gpuModels", json()), where + ".gpuModels", out.gpuModels);
}

} // namespace

Result<Requirements> loadRequirements(const std::string &path, const Catalogue &catalogue) {
  std::ifstream file(path);
  if (!file) {
    return fail("cannot be read");
  }
  std::stringstream bytes;
  bytes << file.rdbuf();
  json document = json::parse(bytes.str(), nullptr, false);
  if (document.is_discarded()) {
    return fail("is not JSON");
  }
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
  requirements.fingerprint = sha256Hex(bytes.str() + catalogue.fingerprint());
  for (const json &product : document["products"]) {
    std::string where = "products[" + std::to_string(requirements.products.size()) + "]";
    requirements.products.emplace_back();
    if (Err err = readProduct(product, where, catalogue, requirements.products.back());
        err.failed())
      return err;
    for (std::size_t i = 0; i + 1 < requirements.products.size(); ++i)
      if (requirements.products[i].name == requirements.products.back().name)
        return fail(where + ": the name \"" + requirements.products.back().name +
                    "\" is taken by products[" + std::to_string(i) +
                    "]; a product is chosen by its name");
    requirements.products.back().catalogue = &catalogue;
  }
  return requirements;
}
