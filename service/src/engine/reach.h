// Whether a PC's part reaches a requirement level, and the verdict and the
// level that follow from it: written once, for every part.
#pragma once

#include <cstddef>
#include <optional>

enum class Tier { Recommended, Minimum, Below, Unknown, Compare };

const char *tierName(Tier verdict);

// Whether a value reaches a level: surely, surely not, or too near to tell
// (an estimated figure). A level that asks nothing of a part is none.
enum class Reach { Met, Missed, Unsure };

// The tier from the two levels the verdicts are told by: an estimate too
// near a level to tell is "compare", whichever level.
Tier tierOf(std::optional<Reach> minimum, std::optional<Reach> recommended);

// The highest of `count` levels reached, -1 below the lowest; none when
// the lowest asks nothing or is too near to tell. Levels ask more as they
// go up, so the first one missed ends it, and above a level too near to
// tell the level below stands.
template <class ReachOf> std::optional<int> levelOf(std::size_t count, ReachOf reachOf) {
  int reached = -1;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<Reach> reach = reachOf(i);
    if (!reach || *reach == Reach::Unsure)
      return i == 0 ? std::nullopt : std::optional<int>(reached);
    if (*reach == Reach::Missed)
      break;
    reached = int(i);
  }
  return reached;
}
