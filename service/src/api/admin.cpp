#include "admin.h"

#include "digest.h"
#include "header_text.h"

#include <openssl/crypto.h>

#include <fstream>

Result<AdminTokens> AdminTokens::load(const std::string &path) {
  std::ifstream file(path);
  if (!file) {
    return fail("cannot read " + path);
  }
  AdminTokens tokens;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::string_view text = trimSpace(line);
    if (text.empty() || text.front() == '#')
      continue;
    std::array<unsigned char, 32> hash{};
    bool valid = text.size() == 64;
    for (std::size_t i = 0; valid && i < 32; ++i) {
      int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
      valid = high >= 0 && low >= 0;
      hash[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (!valid) {
      return fail(path + " line " + std::to_string(number) +
                  " is not a SHA-256 in hex (pc-check-service --hash-token makes one)");
    }
    tokens.hashes_.push_back(hash);
  }
  if (tokens.hashes_.empty()) {
    return fail(path + " holds no token hash");
  }
  return tokens;
}

bool AdminTokens::accepts(std::string_view authorization) const {
  authorization = trimSpace(authorization);
  constexpr std::string_view scheme = "Bearer ";
  if (authorization.size() <= scheme.size() ||
      !equalFold(authorization.substr(0, scheme.size()), scheme))
    return false;
  auto offered = sha256(trimSpace(authorization.substr(scheme.size())));
  bool known = false;
  for (const auto &hash : hashes_)
    known |= CRYPTO_memcmp(hash.data(), offered.data(), hash.size()) == 0;
  return known;
}

bool SignInLimiter::count(Times &times, Clock::time_point now, std::size_t most) {
  while (!times.empty() && now - times.front() >= window)
    times.pop_front();
  if (times.size() >= most)
    return true;
  times.push_back(now);
  return false;
}

bool SignInLimiter::blocked(const std::string &client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = byClient_.find(client);
  if (found == byClient_.end())
    return false;
  Times &times = found->second;
  while (!times.empty() && now - times.front() >= window)
    times.pop_front();
  return times.size() >= maxFailures;
}

bool SignInLimiter::failed(const std::string &client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bool tooMany = count(byClient_[client], now, maxFailures);
  tooMany = count(all_, now, maxTotalFailures) || tooMany;
  // Clients that failed once and went away are forgotten now and then.
  if (byClient_.size() > 4096)
    for (auto entry = byClient_.begin(); entry != byClient_.end();)
      entry = now - entry->second.back() >= window ? byClient_.erase(entry) : std::next(entry);
  return tooMany;
}
