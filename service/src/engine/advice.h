// Advice that fits the PC as a whole, not one line at a time, and the step
// the headline leads with.
#pragma once

#include "verdict.h"

#include <string_view>

// The line of `part`; every report has one of each.
Line &lineFor(Report &report, std::string_view part);
const Line &lineFor(const Report &report, std::string_view part);

// A missing driver before a new card, a laptop's parts as parts it cannot
// swap, one step for a new Windows that is also 64-bit, and memory only
// once Windows can use it.
void fitAdvice(Report &report, const Profile &profile, const Product &product);

// The step the headline leads with, the order of the steps, and what keeps
// a PC from the recommended. Needs the headline judged.
void chooseLead(Report &report);
