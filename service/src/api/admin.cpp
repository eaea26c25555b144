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

std::string_view typedToken(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return trimSpace(line);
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

SignInLimiter::Recency::iterator SignInLimiter::find(const std::string &client) {
  auto found = byClient_.find(std::string_view(client));
  if (found == byClient_.end())
    return recency_.end();
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second;
}

bool SignInLimiter::blocked(const std::string &client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto entry = find(client);
  return entry != recency_.end() && entry->failures.within(now, window) >= maxFailures;
}

bool SignInLimiter::failed(const std::string &client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto entry = find(client);
  if (entry == recency_.end()) {
    if (recency_.size() >= capacity_) {
      byClient_.erase(recency_.back().address);
      recency_.pop_back();
    }
    recency_.push_front({client, {}});
    entry = recency_.begin();
    byClient_.emplace(entry->address, entry);
  }
  bool tooMany = entry->failures.count(now, window);
  tooMany = all_.count(now, window) || tooMany;
  return tooMany;
}

std::size_t SignInLimiter::remembered() const {
  std::lock_guard lock(mutex_);
  return recency_.size();
}
