// Tables a vendor reads before deploying a requirements file.
#pragma once

#include "requirements.h"
#include "result.h"

#include <vector>

#include <string>

// Every catalogue row's tier for each product, as CSV: part, key, name,
// class, score and its source, the single-thread figure and its source
// (processors), the architecture, the game figure and its evidence, then
// one column a product.
std::string verdictTable(const Requirements &requirements, const Catalogue &catalogue);

// One name of a dated public survey of the graphics players have, and its
// share of the players surveyed.
struct SurveyShare {
  std::string name;
  double share = 0;
};

// A survey file: notes from "#" (its source), the header name,share, then a
// row a name; a failure says what is wrong where.
Result<std::vector<SurveyShare>> readSurvey(const std::string &path);

// What share of the catalogue's desktop and laptop processors and graphics
// reach each level of each product, as a table to read; with a survey, also
// the share of the surveyed players whose graphics reach it (their names
// judged as a report judges them), and the share the engine tells nothing.
std::string levelPreview(const Requirements &requirements, const Catalogue &catalogue,
                         const std::vector<SurveyShare> &survey = {});
