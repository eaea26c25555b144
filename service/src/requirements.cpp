#include "requirements.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

namespace {

using json = nlohmann::json;

bool isText(const json &value) {
  if (value.is_string())
    return true;
  if (!value.is_object())
    return false;
  for (const json &text : value)
    if (!text.is_string())
      return false;
  return true;
}

std::string levelProblem(const json &level, const std::string &where) {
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
  return "";
}

std::string modelsProblem(const json &models, const std::string &where) {
  if (!models.is_object())
    return where + " must be an object";
  for (const auto &[tier, patterns] : models.items()) {
    if (tier != "recommended" && tier != "minimum" && tier != "below")
      return where + "." + tier + " is not recommended, minimum or below";
    if (!patterns.is_array())
      return where + "." + tier + " must be a list";
    for (const json &pattern : patterns) {
      if (!pattern.is_string())
        return where + "." + tier + " must hold texts";
      try {
        std::regex(pattern.get<std::string>(), std::regex::ECMAScript | std::regex::icase);
      } catch (const std::regex_error &) {
        return where + "." + tier + ": " + pattern.dump() + " is not a regular expression";
      }
    }
  }
  return "";
}

} // namespace

std::string requirementsProblem(const std::string &path) {
  std::ifstream file(path);
  if (!file)
    return "cannot be read";
  json requirements = json::parse(file, nullptr, false);
  if (requirements.is_discarded())
    return "is not JSON";
  if (!requirements.is_object() || !requirements.contains("products") ||
      !requirements["products"].is_array() || requirements["products"].empty())
    return "products must be a list of at least one product";
  std::size_t index = 0;
  for (const json &product : requirements["products"]) {
    std::string where = "products[" + std::to_string(index++) + "]";
    if (!product.is_object() || !product.contains("name") || !product["name"].is_string() ||
        product["name"].get<std::string>().empty())
      return where + ".name must be a text";
    for (const char *level : {"minimum", "recommended"}) {
      std::string problem = levelProblem(product.value(level, json()), where + "." + level);
      if (!problem.empty())
        return problem;
    }
    for (const char *key : {"cpuModels", "gpuModels"}) {
      std::string problem = modelsProblem(product.value(key, json()), where + "." + key);
      if (!problem.empty())
        return problem;
    }
  }
  return "";
}
