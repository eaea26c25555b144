// Differential privacy for the audience figures. Every count released is a
// sum of per-day cells, each released once with noise from the two-sided
// geometric (discrete Laplace) mechanism, drawn from a keyed hash of the
// cell: asking again, asking an overlapping range or padding with one's
// own scans shows nothing new. One scan touches `cellsPerScan` cells on its
// day, so each cell's noise is scaled to ε / cellsPerScan and the whole of
// one scan is protected at ε.
#pragma once

#include "result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CellNoise {
public:
  // `secret`: the keyed hash's key (never logged or served).
  CellNoise(std::string secret, double epsilon, int cellsPerScan);

  // The noise of the cell `cell` on UTC day `day`: the same every time.
  // `generation`: 1 for a day's release, one more for each time an
  // operator releases the day anew, which draws every cell afresh.
  std::int64_t noise(std::int64_t day, std::string_view cell, int generation = 1) const;

  // The standard deviation of one cell's noise.
  double cellDeviation() const { return deviation_; }

  double epsilon() const { return epsilon_; }
  int cellsPerScan() const { return cellsPerScan_; }

private:
  std::string secret_;
  double epsilon_;
  int cellsPerScan_;
  double deviation_;
  // The magnitude's distribution as 2^64-scaled cumulative shares: a
  // uniform 64-bit number below entry k means a magnitude of at most k.
  // Sampling compares integers only; floating point never touches a draw.
  std::vector<std::uint64_t> cumulative_;
};

// The distribution's parameter a = e^(-ε / cellsPerScan): P(X = k) is
// (1 - a) / (1 + a) * a^|k|.
double noiseParameter(double epsilon, int cellsPerScan);

// The largest ε whose noise still exists: past ε / cellsPerScan =
// maxCellEpsilon, P(X != 0) = 2a / (1 + a) falls under 2^-57 and the
// noise table above draws 0 all but never, so the figures would be exact.
constexpr double maxCellEpsilon = 40;
inline double maxEpsilon(int cellsPerScan) { return maxCellEpsilon * cellsPerScan; }

// A half-width that holds the sum of `cells` independent draws with
// parameter `a` all but `outside` of the time (95 % or more by default):
// the exact quantile for one draw, a Chernoff bound for a sum (its tails
// are heavier than a normal's, so the normal's 1.96 deviations would cover
// less than it says).
std::int64_t noiseInterval(double a, std::size_t cells, double outside = 0.05);

// A fresh secret for the keyed hash, from the system's random source.
Result<std::string> newAudienceSecret();
