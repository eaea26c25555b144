// The sign-in limit's cost per failed sign-in: a flood from one address
// beside a flood from as many new addresses, many times what the table
// remembers. Prints one line each:
//   one address: NS ns per failure (FAILURES failures)
//   new addresses: NS ns per failure (FAILURES failures), REMEMBERED remembered
// usage: sign-in-bench
#include "admin.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int failures = 1'000'000;

// Nanoseconds per failed sign-in from `addresses`, taken in turn.
double nanosecondsEach(SignInLimiter &limiter, const std::vector<std::string> &addresses) {
  // Within one minute, as a flood is: nothing leaves the window meanwhile.
  SignInLimiter::Clock::time_point now{};
  auto began = Clock::now();
  for (int i = 0; i < failures; ++i)
    limiter.failed(addresses[std::size_t(i) % addresses.size()], now);
  return std::chrono::duration<double, std::nano>(Clock::now() - began).count() / failures;
}

} // namespace

int main() {
  SignInLimiter one;
  std::printf("one address: %.0f ns per failure (%d failures)\n",
              nanosecondsEach(one, {"203.0.113.7"}), failures);
  std::vector<std::string> addresses;
  for (int i = 0; i < failures; ++i)
    addresses.push_back("2001:db8::" + std::to_string(i));
  SignInLimiter many;
  double each = nanosecondsEach(many, addresses);
  std::printf("new addresses: %.0f ns per failure (%d failures), %zu remembered\n", each, failures,
              many.remembered());
  return 0;
}
