#include "privacy.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

CellNoise::CellNoise(std::string secret, double epsilon, int cellsPerScan)
    : secret_(std::move(secret)), epsilon_(epsilon), cellsPerScan_(cellsPerScan) {
  // P(X = k) = (1 - a) / (1 + a) * a^|k|, with a = e^(-ε / cells).
  long double a = std::exp(-(long double)epsilon / cellsPerScan);
  deviation_ = double(std::sqrt(2 * a) / (1 - a));
  // The magnitude: P(0) = (1 - a) / (1 + a), P(m) = 2 (1 - a) a^m / (1 + a).
  const long double scale = 18446744073709551616.0L; // 2^64
  long double total = (1 - a) / (1 + a), term = total;
  for (int m = 0;; ++m) {
    if (m > 0) {
      term *= a;
      total += 2 * term; // both signs
    }
    if (total * scale >= scale - 1 || term * scale < 1) {
      cumulative_.push_back(UINT64_MAX);
      break;
    }
    cumulative_.push_back(std::uint64_t(total * scale));
  }
}

std::int64_t CellNoise::noise(std::int64_t day, std::string_view cell, int generation) const {
  std::string message = std::to_string(day) + '\n' + std::string(cell);
  if (generation > 1)
    message += '\n' + std::to_string(generation);
  unsigned char digest[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), int(secret_.size()),
       reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest, &length);
  std::uint64_t uniform = 0;
  for (int i = 0; i < 8; ++i)
    uniform = (uniform << 8) | digest[i];
  auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), uniform);
  std::int64_t magnitude =
      std::min<std::int64_t>(at - cumulative_.begin(), std::int64_t(cumulative_.size()) - 1);
  bool negative = digest[8] & 1;
  return negative ? -magnitude : magnitude;
}

double noiseParameter(double epsilon, int cellsPerScan) {
  return std::exp(-epsilon / cellsPerScan);
}

namespace {

// The Chernoff bound on P(|S| >= x) for S the sum of `cells` draws:
// 2 min over 0 < t < -ln a of e^(-t x) M(t)^cells, with the moment
// generating function M(t) = (1 - a)^2 / ((1 - a e^t) (1 - a e^-t)).
double tailBound(double a, double cells, double x) {
  double top = -std::log(a);
  auto exponent = [&](double t) {
    double m = 2 * std::log1p(-a) - std::log1p(-a * std::exp(t)) - std::log1p(-a * std::exp(-t));
    return -t * x + cells * m;
  };
  // The exponent is convex in t: golden-section search.
  double low = 0, high = top * (1 - 1e-9);
  const double golden = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 100; ++i) {
    double left = high - golden * (high - low), right = low + golden * (high - low);
    if (exponent(left) < exponent(right))
      high = right;
    else
      low = left;
  }
  return std::min(1.0, 2 * std::exp(exponent((low + high) / 2)));
}

} // namespace

std::int64_t noiseInterval(double a, std::size_t cells, double outside) {
  if (cells == 0 || a <= 0)
    return 0;
  if (cells == 1) {
    // P(|X| >= m) = 2 a^m / (1 + a): the smallest k with P(|X| > k) <= outside.
    std::int64_t k = 0;
    while (2 * std::pow(a, double(k + 1)) / (1 + a) > outside)
      ++k;
    return k;
  }
  // The smallest k whose bound on P(|S| > k) is `outside` or less.
  std::int64_t low = 0, high = 1;
  while (tailBound(a, double(cells), double(high + 1)) > outside)
    high *= 2;
  while (low < high) {
    std::int64_t middle = (low + high) / 2;
    if (tailBound(a, double(cells), double(middle + 1)) > outside)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

Result<std::string> newAudienceSecret() {
  std::string secret(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(secret.data()), int(secret.size())) != 1)
    return fail(ErrKind::Unavailable, "the random source failed");
  return secret;
}
