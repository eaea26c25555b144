/*
 * Settles one part's tier from its two levels, and gives each tier the lowercase word for it.
 */
#include "reach.h"

const char *tierName(Tier verdict) {
  switch (verdict) {
  case Tier::Recommended: return "recommended";
  case Tier::Minimum: return "minimum";
  case Tier::Below: return "below";
  case Tier::Unknown: return "unknown";
  case Tier::Compare: return "compare";
  }
  return "unknown";
}

Tier tierOf(std::optional<Reach> minimum, std::optional<Reach> recommended) {
  if (recommended == Reach::Met)
    return Tier::Recommended;
  if (recommended == Reach::Unsure)
    return Tier::Compare;
  // With recommended missed or asking nothing, the minimum alone decides between Compare, Minimum
  // and Below.
  if (!minimum || *minimum == Reach::Unsure)
    return Tier::Compare;
  return *minimum == Reach::Met ? Tier::Minimum : Tier::Below;
}
