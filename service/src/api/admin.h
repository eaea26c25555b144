// The vendor's sign-in for the audience figures: bearer tokens kept only as
// SHA-256 hashes, compared in constant time, and a client that keeps
// guessing stopped for a while.
#pragma once

#include "result.h"

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AdminTokens {
public:
  // One hex SHA-256 a line; blank lines and lines from "#" are skipped. A
  // failure names the line that is not a hash.
  static Result<AdminTokens> load(const std::string &path);

  // Whether `authorization` ("Bearer TOKEN") names a known token. Every
  // hash is compared, whatever matched first.
  bool accepts(std::string_view authorization) const;

private:
  std::vector<std::array<unsigned char, 32>> hashes_;
};

// Failed sign-ins, by client and in all. Past ten failures from one
// address, or a hundred from everyone, within a minute, a wrong token is
// answered "too many" instead of "unauthorized". The right token is always
// taken: an attacker, even one hiding behind the vendor's own proxy, never
// locks the vendor out.
class SignInLimiter {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t maxFailures = 10;       // from one client
  static constexpr std::size_t maxTotalFailures = 100; // from every client together
  static constexpr std::chrono::seconds window{60};

  // Counts a failed sign-in from `client`; true when it is one too many.
  bool failed(const std::string &client, Clock::time_point now = Clock::now());

private:
  using Times = std::deque<Clock::time_point>;
  // Drops what is older than the window, then counts `now` unless `times`
  // holds `most` already; whether it held that many.
  static bool count(Times &times, Clock::time_point now, std::size_t most);

  std::mutex mutex_;
  std::map<std::string, Times> byClient_;
  Times all_;
};
