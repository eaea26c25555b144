#include "pages.h"

#include <vector>

namespace {

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";
constexpr std::string_view style = "text/css; charset=utf-8";
constexpr std::string_view words = "application/json; charset=utf-8";
constexpr std::string_view image = "image/svg+xml";

// The audience page in every language of the report, or in English and
// Chinese only: set once strings/audience/ holds a file for each.
constexpr bool audienceInEveryLanguage = true;

// English first: it is the page without a prefix, and the words a vendor
// text falls back to. Chinese keeps /zh/, which the checker's link names.
constexpr Language languageTable[] = {
    {"en", "en", true},
    {"zh", "zh", true},
    {"zh-tw", "zh-Hant", audienceInEveryLanguage},
    {"ru", "ru", audienceInEveryLanguage},
    {"es", "es", audienceInEveryLanguage},
    {"pt-br", "pt-BR", audienceInEveryLanguage},
    {"de", "de", audienceInEveryLanguage},
    {"fr", "fr", audienceInEveryLanguage},
    {"ja", "ja", audienceInEveryLanguage},
    {"ko", "ko", audienceInEveryLanguage},
    {"pl", "pl", audienceInEveryLanguage},
    {"tr", "tr", audienceInEveryLanguage},
};

std::string prefixOf(const Language &language) {
  std::string prefix;
  if (language.id != "en")
    prefix.append("/").append(language.id);
  return prefix;
}

// A file served under /pc-check/assets/ by its name in the page directory.
Page asset(std::string file, std::string_view type, bool audience) {
  return {"/pc-check/assets/" + file, file, type, "", "", audience};
}

// An HTML page in `language` at `path` after the language's prefix, and the
// strings file it names.
void addPage(std::vector<Page> &table, const Language &language, std::string_view path,
             std::string file, const std::string &strings, bool audience) {
  Page text = asset(strings, words, audience);
  table.push_back({prefixOf(language).append(path), std::move(file), html, std::string(language.id),
                   text.path, audience});
  table.push_back(std::move(text));
}

std::vector<Page> pageTable() {
  std::vector<Page> table;
  for (const Language &language : languageTable) {
    std::string id(language.id);
    addPage(table, language, "/pc-check/report/", "report.html", "strings/" + id + ".json", false);
    if (language.audience)
      addPage(table, language, "/pc-check/audience/", "audience.html",
              "strings/audience/" + id + ".json", true);
  }
  table.push_back(asset("report.mjs", script, false));
  table.push_back(asset("report-words.mjs", script, false));
  table.push_back(asset("language.mjs", script, false));
  table.push_back(asset("report.css", style, false));
  table.push_back(asset("page.mjs", script, false));
  table.push_back(asset("icon.svg", image, false));
  table.push_back(asset("audience.mjs", script, true));
  table.push_back(asset("audience-words.mjs", script, true));
  table.push_back(asset("audience-charts.mjs", script, true));
  table.push_back(asset("audience-csv.mjs", script, true));
  table.push_back(asset("audience-sections.mjs", script, true));
  table.push_back(asset("audience-sign-in.mjs", script, true));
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
