#include "pages.h"

#include <vector>

namespace {

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";
constexpr std::string_view style = "text/css; charset=utf-8";
constexpr std::string_view words = "application/json; charset=utf-8";
constexpr std::string_view image = "image/svg+xml";

// English first: it is the page without a prefix, and the words a vendor
// text falls back to. Chinese keeps /zh/, which the checker's link names.
constexpr Language languageTable[] = {
    {"en", "en", true},  {"zh", "zh", true},  {"zh-tw", "zh-Hant", false},
    {"ru", "ru", false}, {"es", "es", false}, {"pt-br", "pt-BR", false},
    {"de", "de", false}, {"fr", "fr", false}, {"ja", "ja", false},
    {"ko", "ko", false}, {"pl", "pl", false}, {"tr", "tr", false},
};

std::string prefixOf(const Language &language) {
  std::string prefix;
  if (language.id != "en")
    prefix.append("/").append(language.id);
  return prefix;
}

std::vector<Page> pageTable() {
  std::vector<Page> table;
  for (const Language &language : languageTable) {
    std::string id(language.id);
    table.push_back({prefixOf(language) + "/pc-check/report/", "report.html", html, id, false});
    table.push_back(
        {"/pc-check/assets/strings/" + id + ".json", "strings/" + id + ".json", words, "", false});
    if (language.audience)
      table.push_back(
          {prefixOf(language) + "/pc-check/audience/", "audience.html", html, id, true});
  }
  table.push_back({"/pc-check/assets/report.mjs", "report.mjs", script, "", false});
  table.push_back({"/pc-check/assets/language.mjs", "language.mjs", script, "", false});
  table.push_back({"/pc-check/assets/report.css", "report.css", style, "", false});
  table.push_back({"/pc-check/assets/page.mjs", "page.mjs", script, "", false});
  table.push_back({"/pc-check/assets/icon.svg", "icon.svg", image, "", false});
  table.push_back({"/pc-check/assets/audience.mjs", "audience.mjs", script, "", true});
  return table;
}

const std::vector<Page> table = pageTable();

} // namespace

const std::span<const Language> languages = languageTable;
const std::span<const Page> pages = table;

const Language *languageOf(std::string_view id) {
  for (const Language &language : languages)
    if (language.id == id)
      return &language;
  return nullptr;
}

const Page *pageAt(std::string_view path) {
  for (const Page &page : pages)
    if (page.path == path)
      return &page;
  return nullptr;
}
