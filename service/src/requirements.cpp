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

std::string readLevel(const json &level, const std::string &where, Level &out) {
  if (!level.is_object())
    return where + " must be an object";
  if (!level.contains("WindowsMajor") || !level["WindowsMajor"].is_number_integer())
    return where + ".WindowsMajor must be a whole number";
  for (const char *key : {"RamGB", "FreeGB"})
    if (!level.contains(key) || !level[key].is_number())
      return where + "." + key + " must be a number";
  for (const char *key : {"DirectX", "CPU", "GPU"})
    if (!level.contains(key) || !isText(level[key]))
      return where + "." + key + " must be a text";
  if (!level["DirectX"].is_string())
    return where + ".DirectX must be a text";
  out = {level["WindowsMajor"].get<std::int64_t>(),
         level["RamGB"].get<double>(),
         level["FreeGB"].get<double>(),
         level["DirectX"].get<std::string>(),
         level["CPU"],
         level["GPU"]};
  return "";
}

std::string readModels(const json &models, const std::string &where, Models &out) {
  if (!models.is_object())
    return where + " must be an object";
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  for (const auto &[tier, patterns] : models.items()) {
    std::vector<std::unique_ptr<RE2>> *list = tier == "recommended" ? &out.recommended
                                              : tier == "minimum"   ? &out.minimum
                                              : tier == "below"     ? &out.below
                                                                    : nullptr;
    if (!list)
      return where + "." + tier + " is not recommended, minimum or below";
    if (!patterns.is_array())
      return where + "." + tier + " must be a list";
    for (const json &pattern : patterns) {
      if (!pattern.is_string())
        return where + "." + tier + " must hold texts";
      auto compiled = std::make_unique<RE2>(pattern.get<std::string>(), options);
      if (!compiled->ok())
        return where + "." + tier + ": " + pattern.dump() +
               " is not a pattern: " + compiled->error();
      list->push_back(std::move(compiled));
    }
  }
  return "";
}

std::string readProduct(const json &product, const std::string &where, Product &out) {
  if (!product.is_object() || !product.contains("name") || !product["name"].is_string() ||
      product["name"].get<std::string>().empty())
    return where + ".name must be a text";
  out.name = product["name"].get<std::string>();
  if (auto problem = readLevel(product.value("minimum", json()), where + ".minimum", out.minimum);
      !problem.empty())
    return problem;
  if (auto problem =
          readLevel(product.value("recommended", json()), where + ".recommended", out.recommended);
      !problem.empty())
    return problem;
  if (auto problem =
          readModels(product.value("cpuModels", json()), where + ".cpuModels", out.cpuModels);
      !problem.empty())
    return problem;
  return readModels(product.value("gpuModels", json()), where + ".gpuModels", out.gpuModels);
}

} // namespace

std::optional<Requirements> loadRequirements(const std::string &path, std::string &problem) {
  std::ifstream file(path);
  if (!file) {
    problem = "cannot be read";
    return std::nullopt;
  }
  std::stringstream bytes;
  bytes << file.rdbuf();
  json document = json::parse(bytes.str(), nullptr, false);
  if (document.is_discarded()) {
    problem = "is not JSON";
    return std::nullopt;
  }
  if (!document.is_object() || !document.contains("products") || !document["products"].is_array() ||
      document["products"].empty()) {
    problem = "products must be a list of at least one product";
    return std::nullopt;
  }
  Requirements requirements;
  requirements.fingerprint = sha256Hex(bytes.str());
  for (const json &product : document["products"]) {
    std::string where = "products[" + std::to_string(requirements.products.size()) + "]";
    requirements.products.emplace_back();
    if (problem = readProduct(product, where, requirements.products.back()); !problem.empty())
      return std::nullopt;
  }
  return requirements;
}
