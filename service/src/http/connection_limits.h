// What the HTTP layer allows each connection and each client: deadlines,
// sizes, caps, and the proxies that speak for their clients.
#pragma once

#include "request_limits.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <vector>

struct Limits {
  std::chrono::seconds handshake{10}; // the TLS handshake, whole
  std::chrono::seconds head{10};      // the request line and headers, whole
  std::chrono::seconds body{20};      // the body, whole
  // A handler's answer, whole: past it the request is answered 503 (a
  // database that does not answer; the storage gives up a little sooner).
  std::chrono::milliseconds answer{6000};
  std::size_t headerBytes = 16 * 1024;
  std::size_t connections = 10000;        // open at once, in all
  std::size_t connectionsPerClient = 256; // open at once, from one address
  // Proxies in front (nginx): their connections carry many clients, so the
  // per-address cap is theirs to enforce, and their X-Real-IP is believed.
  std::vector<boost::asio::ip::address> trustedProxies;
};
