// The files of saved tables the engine reads (the catalogue, its lists,
// the game tables, the players' survey): notes from "#", a header, then CSV
// rows.
#pragma once

#include "result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using Row = std::vector<std::string>;

// Each row of `text` as its fields, past the notes (lines from "#") and the
// header, which must be `header`, each with `fieldCount` fields, handed to
// `take`; a failure, `take`'s included, names the file and line. A field in
// quotes may hold commas, and "" in it stands for a quote.
Err eachRow(const std::string &path, const std::string &text, std::string_view header,
            std::size_t fieldCount, const std::function<Err(const Row &)> &take);

// `text` cut at each `separator`.
std::vector<std::string_view> splitOn(std::string_view text, char separator);
