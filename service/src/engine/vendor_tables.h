// Tables a vendor reads before deploying a requirements file.
#pragma once

#include "requirements.h"

#include <string>

// Every catalogue row's tier for each product, as CSV: part, key, name,
// class, score and its source, the single-thread figure and its source
// (processors), then one column a product.
std::string verdictTable(const Requirements &requirements, const Catalogue &catalogue);

// What share of the catalogue's desktop and laptop processors and graphics
// reach each level of each product, as a table to read.
std::string levelPreview(const Requirements &requirements, const Catalogue &catalogue);
