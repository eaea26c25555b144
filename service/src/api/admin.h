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
// address within a minute, that address is answered "too many" before any
// token is looked at, so guessing costs the attacker the minute and the
// service nothing. Past a hundred from everyone, a wrong token is answered
// "too many" too, but the right one is still taken from any address that
// did not fail ten times itself: no crowd of addresses locks the vendor out.
class SignInLimiter {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t maxFailures = 10;       // from one client
  static constexpr std::size_t maxTotalFailures = 100; // from every client together
  static constexpr std::chrono::seconds window{60};

  // Whether `client` failed ten times within the last minute.
  bool blocked(const std::string &client, Clock::time_point now = Clock::now());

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
