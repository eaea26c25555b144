#include "admission.h"

#include "log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace net = boost::asio;

bool trusted(const Limits &limits, const net::ip::address &peer) {
  return std::find(limits.trustedProxies.begin(), limits.trustedProxies.end(), peer) !=
         limits.trustedProxies.end();
}

// A proxy in front that --trusted-proxy does not name makes every client
// the proxy: one connection cap and one sign-in limit for all. Said once.
void warnOfUntrustedProxy(const net::ip::address &peer) {
  static std::once_flag warned;
  std::call_once(warned, [&] {
    std::string address = peer.to_string();
    logFailure("pc-check-service", "warning: requests from " + address +
                                       " name their client in X-Real-IP or X-Forwarded-For, but "
                                       "no --trusted-proxy names " +
                                       address +
                                       ": every client behind it counts as that one address");
  });
}

std::string clientOf(const Limits &limits, const net::ip::address &peer, const Request &request) {
  if (!trusted(limits, peer) && (request.count("X-Real-IP") || request.count("X-Forwarded-For")))
    warnOfUntrustedProxy(peer);
  if (trusted(limits, peer)) {
    boost::system::error_code ec;
    auto named = net::ip::make_address(std::string(request["X-Real-IP"]), ec);
    if (!ec)
      return named.to_string();
  }
  return peer.to_string();
}

bool ConnectionCaps::admit(const net::ip::address &client) {
  std::lock_guard lock(mutex_);
  std::size_t &fromClient = byClient_[client];
  std::size_t cap = trusted(limits_, client) ? limits_.connections : limits_.connectionsPerClient;
  if (total_ >= limits_.connections || fromClient >= cap) {
    if (fromClient == 0)
      byClient_.erase(client);
    return false;
  }
  ++total_;
  ++fromClient;
  return true;
}

void ConnectionCaps::leave(const net::ip::address &client) {
  std::lock_guard lock(mutex_);
  --total_;
  if (--byClient_[client] == 0)
    byClient_.erase(client);
}
