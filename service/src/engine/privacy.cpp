#include "privacy.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

CellNoise::CellNoise(std::string secret, double epsilon, int cellsPerScan)
    : secret_(std::move(secret)), epsilon_(epsilon) {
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

std::int64_t CellNoise::noise(std::int64_t day, std::string_view cell) const {
  std::string message = std::to_string(day) + '\n' + std::string(cell);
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

Result<std::string> newAudienceSecret() {
  std::string secret(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(secret.data()), int(secret.size())) != 1)
    return fail(ErrKind::Unavailable, "the random source failed");
  return secret;
}
