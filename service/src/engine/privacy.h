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
  std::int64_t noise(std::int64_t day, std::string_view cell) const;

  // The standard deviation of one cell's noise.
  double cellDeviation() const { return deviation_; }

  double epsilon() const { return epsilon_; }

private:
  std::string secret_;
  double epsilon_;
  double deviation_;
  // The magnitude's distribution as 2^64-scaled cumulative shares: a
  // uniform 64-bit number below entry k means a magnitude of at most k.
  // Sampling compares integers only; floating point never touches a draw.
  std::vector<std::uint64_t> cumulative_;
};

// A fresh secret for the keyed hash, from the system's random source.
Result<std::string> newAudienceSecret();
