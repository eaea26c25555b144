// Service and proxy addresses: URL parsing, IP literals and the choice of
// proxy from HTTPS_PROXY and NO_PROXY.
#pragma once

#include "checker.h"

#include <cstdint>

struct Url {
  std::string host; // without brackets for an IPv6 literal
  std::uint16_t port = 443;
  std::string path; // with the query, never empty
};

// Accepts only https URLs with a host name or IP literal.
Err parseHttpsUrl(std::string_view text, Url &url);

struct Proxy {
  std::string host;
  std::uint16_t port = 80;
  std::string user; // percent-decoded
  std::string password;
};

// The proxy for a request to host:port, given the values of HTTPS_PROXY and
// NO_PROXY. None means a direct connection; an error means the proxy
// setting cannot be used.
Err chooseProxy(std::optional<std::string> httpsProxy, std::optional<std::string> noProxy,
                std::string_view host, std::uint16_t port, std::optional<Proxy> &proxy);
