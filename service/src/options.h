// The service's command line.
#pragma once

#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Options {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 8443;
  std::string certificate, key; // both empty: plain HTTP behind a TLS proxy
  std::string database = "pc-check-scans.sqlite3";
  std::string requirements;
  std::string assets;
  std::string hardware;           // the catalogue's directory
  bool listVerdicts = false;      // print every catalogue row's tier per product, then stop
  bool checkRequirements = false; // check --requirements (or the file given), print a preview, stop
  std::optional<int> keepDays;    // none: keep forever
  std::vector<std::string> trustedProxies; // whose X-Real-IP names the client
  std::string adminTokens;                 // empty: no audience routes
  double audienceEpsilon = 1.0;            // the privacy budget of one scan in the audience figures
  int storageTimeoutSeconds = 5;           // any one call to the database, at the most
  std::string metricsAddress;              // empty: no metrics listener
  std::uint16_t metricsPort = 0;
  std::string backup; // --backup OUT: the database copied to OUT, then stop
  // --release-again DAY: release that day's audience figures anew, then stop.
  std::optional<std::int64_t> releaseAgain;
};

extern const char *const usage;

// The options, or what is wrong with them.
Result<Options> parseOptions(const std::vector<std::string> &arguments);
