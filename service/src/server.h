// The HTTP(S) server: accepting, one session per connection, the limits
// that keep slow or hostile clients harmless, the access log and the
// orderly stop.
#pragma once

#include "routes.h"
#include "upload_check.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace net = boost::asio;

struct Limits {
  std::chrono::seconds handshake{10}; // the TLS handshake, whole
  std::chrono::seconds head{10};      // the request line and headers, whole
  std::chrono::seconds body{20};      // the body, whole
  std::size_t headerBytes = 16 * 1024;
  std::size_t connections = 10000;        // open at once, in all
  std::size_t connectionsPerClient = 256; // open at once, from one address
  // Proxies in front (nginx): their connections carry many clients, so the
  // per-address cap is theirs to enforce, and their X-Real-IP is believed.
  std::vector<net::ip::address> trustedProxies;
};

// Serves `site` on `endpoint` with `threads` threads until SIGTERM or
// SIGINT; then stops accepting and gives the requests in flight up to
// `drain` to finish. `tls` none: plain HTTP. With `metricsEndpoint`, serves
// /metrics there, plain HTTP. Prints "listening on ADDRESS:PORT" once it
// accepts, then "metrics on ADDRESS:PORT". Returns false when it cannot
// listen.
bool serve(const Site &site, const net::ip::tcp::endpoint &endpoint,
           std::optional<net::ssl::context> tls,
           const std::optional<net::ip::tcp::endpoint> &metricsEndpoint, const Limits &limits,
           int threads, std::chrono::seconds drain);
