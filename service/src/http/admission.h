// Who may open a connection, and who a request comes from: the caps on
// open connections, in all and per address, and the proxies whose
// X-Real-IP is believed.
#pragma once

#include "connection_limits.h"
#include "respond.h"

#include <boost/asio/ip/address.hpp>

#include <map>
#include <mutex>
#include <string>

// Whether `peer` is one of the trusted proxies.
bool trusted(const Limits &limits, const boost::asio::ip::address &peer);

// The client a request comes from: the peer, or the address a trusted
// proxy names in X-Real-IP.
std::string clientOf(const Limits &limits, const boost::asio::ip::address &peer,
                     const Request &request);

// Open connections, in all and by client address.
class ConnectionCaps {
public:
  explicit ConnectionCaps(const Limits &limits) : limits_(limits) {}

  // True, and counted, when one more connection from `client` is allowed.
  bool admit(const boost::asio::ip::address &client);
  void leave(const boost::asio::ip::address &client);

private:
  const Limits &limits_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<boost::asio::ip::address, std::size_t> byClient_;
};
