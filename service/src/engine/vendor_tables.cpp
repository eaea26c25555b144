#include "vendor_tables.h"

#include "csv_rows.h"
#include "files.h"
#include "models.h"

#include <charconv>
#include <cstdio>

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break. A
// field a spreadsheet would take for a formula (its first character =, +,
// -, @, a tab or a carriage return) is given a leading apostrophe, so that
// it is shown as the text it is.
std::string csvField(const std::string &field) {
  bool formula =
      !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
  std::string text = formula ? "'" : "";
  text += field;
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char c : text)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Where a row's game figure comes from: the tables that measured it, or
// the architecture whose factor converted it; empty when it has none.
std::string gameEvidence(const Model &model) {
  if (model.game <= 0)
    return "";
  if (model.gameTables.empty())
    return "converted " + model.architecture;
  std::string measured = "measured";
  for (const std::string &table : model.gameTables)
    measured += " " + table;
  return measured;
}

} // namespace

std::string verdictTable(const Requirements &requirements, const Catalogue &catalogue) {
  std::string csv =
      "part,key,name,class,score,source,single,singleSource,architecture,game,evidence";
  for (const Product &product : requirements.products)
    csv.append(",").append(csvField(product.name));
  csv += "\n";
  for (Part part : {Part::Processor, Part::Adapter})
    for (const Model &model : catalogue.models(part)) {
      bool processor = part == Part::Processor;
      csv += std::string(processor ? "cpu" : "gpu") + "," + model.key + "," + csvField(model.name) +
             "," + model.kind + "," + std::to_string(int(model.score)) + "," + model.source + "," +
             (processor ? std::to_string(int(model.single)) : "") + "," + model.singleSource + "," +
             model.architecture + "," + (model.game > 0 ? std::to_string(int(model.game)) : "") +
             "," + gameEvidence(model);
      for (const Product &product : requirements.products)
        csv += std::string(",") + tierName(modelTier(model, product, part));
      csv += "\n";
    }
  return csv;
}

namespace {

// One row of a survey: a name and its share of the players, 0 to 1.
Result<SurveyShare> surveyShare(const Row &row) {
  double share = -1;
  const char *end = row[1].data() + row[1].size();
  bool number = std::from_chars(row[1].data(), end, share).ptr == end;
  if (row[0].empty() || !number || !(share >= 0 && share <= 1))
    return fail("must be a name and a share");
  return SurveyShare{row[0], share};
}

} // namespace

Result<std::vector<SurveyShare>> readSurvey(const std::string &path) {
  constexpr std::size_t maxSurveyBytes = 1 << 20;
  Result<std::string> text = readRegularFile(path, maxSurveyBytes);
  if (text.failed())
    return fail(path + " " + text.reason());
  std::vector<SurveyShare> survey;
  auto take = [&survey](const Row &row) -> Err {
    Result<SurveyShare> share = surveyShare(row);
    if (share.failed())
      return share.err();
    survey.push_back(*share);
    return {};
  };
  if (Err err = eachRow(path, *text, "name,share", 2, take); err.failed())
    return err;
  return survey;
}

namespace {

// "57 %": a share of a whole, rounded.
std::string percent(double part, double whole) {
  return whole > 0 ? std::to_string(int(100 * part / whole + 0.5)) + " %" : "-";
}

// A row of the preview: its first cell, then the others right-aligned.
std::string previewRow(const std::string &first, const std::vector<std::string> &rest) {
  char text[64];
  std::snprintf(text, sizeof text, "%-28s", first.c_str());
  std::string row = text;
  for (const std::string &cell : rest) {
    std::snprintf(text, sizeof text, "%12s", cell.c_str());
    row += text;
  }
  return row + "\n";
}

// The share of the catalogue's rows of `part` and `kind` that reach level
// `index`; graphics in the processor go with laptops and desktops alike.
std::string catalogueShare(const Catalogue &catalogue, const Product &product, Part part,
                           std::string_view kind, std::size_t index) {
  int rows = 0, reaching = 0;
  for (const Model &model : catalogue.models(part)) {
    if (model.kind != kind && !(part == Part::Adapter && model.kind == "integrated"))
      continue;
    ++rows;
    std::optional<int> level = modelLevel(model, product, part);
    reaching += level && *level >= int(index);
  }
  return percent(reaching, rows);
}

// The surveyed players' graphics as a report judges them, name alone (no
// processor beside them narrows a generic name): each name's level and
// share; the survey's own remainder ("Other") names nothing.
struct Players {
  std::vector<std::pair<std::optional<int>, double>> levels;
  double surveyed = 0, untold = 0;

  double reaching(std::size_t index) const {
    double share = 0;
    for (const auto &[level, players] : levels)
      share += level && *level >= int(index) ? players : 0;
    return share;
  }
};

Players playersOf(const std::vector<SurveyShare> &survey, const Product &product) {
  Players players;
  for (const SurveyShare &row : survey) {
    if (row.name == "Other")
      continue;
    players.surveyed += row.share;
    Judged judged = judgeModels(row.name, product, Part::Adapter);
    bool told = judged.verdict != Tier::Unknown && judged.verdict != Tier::Compare && judged.level;
    players.levels.emplace_back(told ? judged.level : std::nullopt, row.share);
    players.untold += told ? 0 : row.share;
  }
  return players;
}

} // namespace

std::string levelPreview(const Requirements &requirements, const Catalogue &catalogue,
                         const std::vector<SurveyShare> &survey) {
  std::string table;
  for (const Product &product : requirements.products) {
    table += product.name + ": the share of the catalogue's parts that reach each level\n";
    std::vector<std::string> columns = {"cpu desktop", "cpu laptop", "gpu desktop", "gpu laptop"};
    if (!survey.empty())
      columns.push_back("gpu players");
    table += previewRow("level", columns);
    Players players = playersOf(survey, product);
    for (std::size_t i = 0; i < product.levels.size(); ++i) {
      std::vector<std::string> shares;
      for (Part part : {Part::Processor, Part::Adapter})
        for (const char *kind : {"desktop", "laptop"})
          shares.push_back(catalogueShare(catalogue, product, part, kind, i));
      if (!survey.empty())
        shares.push_back(percent(players.reaching(i), players.surveyed));
      table += previewRow(product.levels[i].id, shares);
    }
    if (!survey.empty())
      table += "gpu players: of the surveyed players whose graphics the survey names; " +
               percent(players.untold, players.surveyed) +
               " of them have graphics a report cannot judge by name alone\n";
    table += "\n";
  }
  return table;
}
