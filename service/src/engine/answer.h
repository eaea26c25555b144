// The report API's answer: a judged scan as the page reads it.
#pragma once

#include "verdict.h"

#include <nlohmann/json.hpp>

// The product judged, the products on offer, the headline, the lines and
// the requirement texts in every language given.
nlohmann::json reportJson(const Report &report, const Requirements &requirements,
                          const Product &product);
