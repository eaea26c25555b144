// The HTTP(S) server: one I/O loop per thread, each with a listener of its
// own on the port, the metrics listener beside them, and the orderly stop.
#pragma once

#include "connection_limits.h"
#include "handler.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <optional>

// Serves `handler` on `endpoint` with `threads` threads until SIGTERM or
// SIGINT; then stops accepting and gives the requests in flight up to
// `drain` to finish. `tls` none: plain HTTP. With `metricsEndpoint`, serves
// `metrics` there, plain HTTP. Prints "listening on ADDRESS:PORT" once it
// accepts, then "metrics on ADDRESS:PORT". Returns false when it cannot
// listen.
bool serve(const Handler &handler, const boost::asio::ip::tcp::endpoint &endpoint,
           boost::asio::ssl::context *tls, const Handler &metrics,
           const std::optional<boost::asio::ip::tcp::endpoint> &metricsEndpoint,
           const Limits &limits, int threads, std::chrono::seconds drain);

// How long the storage's writer may wait for more uploads to share its
// commit: uploads arrive a TLS handshake after their connection.
std::chrono::milliseconds uploadLinger();
