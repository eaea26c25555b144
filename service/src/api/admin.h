// The vendor's sign-in for the audience figures: bearer tokens kept only as
// SHA-256 hashes, compared in constant time, and a client that keeps
// guessing stopped for a while.
#pragma once

#include "result.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <list>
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

// The times of the last `N` failures within a window, oldest first, in a
// ring of fixed size.
template <std::size_t N> class RecentFailures {
public:
  using Clock = std::chrono::steady_clock;

  // Forgets the failures `window` or more before `now`; how many are left.
  std::size_t within(Clock::time_point now, Clock::duration window) {
    while (size_ > 0 && now - times_[first_] >= window) {
      first_ = (first_ + 1) % N;
      --size_;
    }
    return size_;
  }

  // Counts a failure at `now` unless `N` are within the window already;
  // whether they were.
  bool count(Clock::time_point now, Clock::duration window) {
    if (within(now, window) >= N)
      return true;
    times_[(first_ + size_) % N] = now;
    ++size_;
    return false;
  }

private:
  std::array<Clock::time_point, N> times_{};
  std::size_t first_ = 0, size_ = 0;
};

// The token in a line typed for it (--hash-token's standard input), trimmed
// as accepts() trims the one a request sends: its hash is the one a
// request with it matches.
std::string_view typedToken(std::string_view line);

// Failed sign-ins, by client and in all. Past ten failures from one
// address within a minute, that address is answered "too many" before any
// token is looked at, so guessing costs the attacker the minute and the
// service nothing. Past a hundred from everyone, a wrong token is answered
// "too many" too, but the right one is still taken from any address that
// did not fail ten times itself: no crowd of addresses locks the vendor out.
//
// The addresses are remembered in a table of fixed size that forgets the
// one heard from least recently, so that a flood of new addresses costs
// what a flood from one does: a few steps each and no more memory. An
// address that keeps knocking stays remembered; one forgotten could only
// have its ten guesses again, as any new address has.
class SignInLimiter {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t maxFailures = 10;       // from one client
  static constexpr std::size_t maxTotalFailures = 100; // from every client together
  static constexpr std::chrono::seconds window{60};
  // About a megabyte of table; a crowd larger than this within a minute
  // gets a new address's ten guesses per address at worst.
  static constexpr std::size_t defaultClients = 4096;

  explicit SignInLimiter(std::size_t clients = defaultClients)
      : capacity_(std::max<std::size_t>(clients, 1)) {}

  // Whether `client` failed ten times within the last minute.
  bool blocked(const std::string &client, Clock::time_point now = Clock::now());

  // Counts a failed sign-in from `client`; true when it is one too many.
  bool failed(const std::string &client, Clock::time_point now = Clock::now());

  // How many addresses are remembered now: never more than the table holds.
  std::size_t remembered() const;

private:
  struct Client {
    std::string address;
    RecentFailures<maxFailures> failures;
  };
  using Recency = std::list<Client>; // the most recently heard from first

  // The client's entry, made the most recent; none when it is not known.
  Recency::iterator find(const std::string &client);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  Recency recency_;
  // A tree, not a hash: the addresses are the clients' to choose, and its
  // depth is bounded (12 at 4,096) whatever they are. Keyed by the
  // address held in its entry.
  std::map<std::string_view, Recency::iterator, std::less<>> byClient_;
  RecentFailures<maxTotalFailures> all_;
};
