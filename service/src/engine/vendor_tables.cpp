#include "vendor_tables.h"

#include "models.h"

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

} // namespace

std::string verdictTable(const Requirements &requirements, const Catalogue &catalogue) {
  std::string csv = "part,key,name,class,score,source,single,singleSource";
  for (const Product &product : requirements.products)
    csv.append(",").append(csvField(product.name));
  csv += "\n";
  for (Part part : {Part::Processor, Part::Adapter})
    for (const Model &model : catalogue.models(part)) {
      bool processor = part == Part::Processor;
      csv += std::string(processor ? "cpu" : "gpu") + "," + model.key + "," + csvField(model.name) +
             "," + model.kind + "," + std::to_string(int(model.score)) + "," + model.source + "," +
             (processor ? std::to_string(int(model.single)) : "") + "," + model.singleSource;
      for (const Product &product : requirements.products)
        csv += std::string(",") + tierName(modelTier(model, product, part));
      csv += "\n";
    }
  return csv;
}

std::string levelPreview(const Requirements &requirements, const Catalogue &catalogue) {
  std::string table;
  auto line = [&table](const std::string &first, const std::vector<std::string> &rest) {
    char text[64];
    std::snprintf(text, sizeof text, "%-28s", first.c_str());
    table += text;
    for (const std::string &cell : rest) {
      std::snprintf(text, sizeof text, "%12s", cell.c_str());
      table += text;
    }
    table += "\n";
  };
  for (const Product &product : requirements.products) {
    table += product.name + ": the share of the catalogue's parts that reach each level\n";
    line("level", {"cpu desktop", "cpu laptop", "gpu desktop", "gpu laptop"});
    for (std::size_t i = 0; i < product.levels.size(); ++i) {
      std::vector<std::string> shares;
      for (Part part : {Part::Processor, Part::Adapter})
        for (const char *kind : {"desktop", "laptop"}) {
          int rows = 0, reaching = 0;
          for (const Model &model : catalogue.models(part)) {
            // Graphics in the processor go with laptops and desktops alike.
            bool counted =
                model.kind == kind || (part == Part::Adapter && model.kind == "integrated");
            if (!counted)
              continue;
            ++rows;
            std::optional<int> level = modelLevel(model, product, part);
            reaching += level && *level >= int(i);
          }
          shares.push_back(rows ? std::to_string((100 * reaching + rows / 2) / rows) + " %" : "-");
        }
      line(product.levels[i].id, shares);
    }
    table += "\n";
  }
  return table;
}
