/*
 * Turns a saved table's text into rows, handing each to the callback before the next line is split
 * into fields. The first failure ends the read, so rows already taken keep whatever effect they
 * had. Lines are cut before quotes are looked at, so a quoted field cannot run over a line end.
 */
#include "csv_rows.h"

namespace {

// One CSV line's fields: a field in quotes may hold commas, and "" in it
// stands for a quote (the lists spell some names so).
Result<std::vector<std::string>> csvFields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Tested before the lone quote, or the first of a pair would close the field: "a ""b""",2
    // gives the fields a "b" and 2.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"' && (quoted || fields.back().empty())) {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted)
    return fail("has a quote that is never closed");
  return fields;
}

} // namespace

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    // With no separator left this takes the rest, so text ending in one yields a last empty part.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

Err eachRow(const std::string &path, const std::string &text, std::string_view header,
            std::size_t fieldCount, const std::function<Err(const Row &)> &take) {
  bool headerSeen = false, rowSeen = false;
  int number = 0;
  for (std::string_view line : splitOn(text, '\n')) {
    // Notes and blank lines count too, so a failure names the line's place in the file.
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    std::string where = path + " line " + std::to_string(number) + ": ";
    if (!headerSeen) {
      if (line != header)
        return fail(where + "the header must be " + std::string(header));
      headerSeen = true;
      continue;
    }
    Result<Row> fields = csvFields(line);
    if (fields.failed())
      return fail(where + fields.reason());
    if (fields->size() != fieldCount)
      return fail(where + "has " + std::to_string(fields->size()) + " fields");
    if (Err err = take(*fields); err.failed())
      return fail(where + err.reason());
    rowSeen = true;
  }
  if (!rowSeen)
    return fail(path + " holds no rows");
  return {};
}
