/*
 * Splits an https URL into host, port and path, and decides which proxy, if any, serves a given
 * host and port. The two entry points share no state: parseHttpsUrl yields a host without
 * brackets, the form chooseProxy needs to recognize an IPv6 address. chooseProxy first looks for
 * reasons to connect directly, a loopback host or a matching exemption, and only then parses the
 * proxy setting. Addresses are compared as 16 bytes with IPv4 mapped into IPv6, so both families
 * go through the same code. Host names are compared as text and not resolved.
 */
#include "net.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

Err parseHttpsUrl(std::string_view text, Url &url) {
  auto invalid = [&] { return Error{"invalid URL \"" + std::string(text) + "\""}; };
  // Spaces, control bytes and DEL are refused anywhere in the URL, before any splitting; bytes
  // from 0x80 up pass.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return invalid();
  constexpr std::string_view scheme = "https://";
  if (text.size() < scheme.size() || !equalFoldASCII(text.substr(0, scheme.size()), scheme))
    return invalid();
  text.remove_prefix(scheme.size());
  std::size_t end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : text.substr(end);
  rest = rest.substr(0, rest.find('#'));
  if (authority.find('@') != std::string_view::npos)
    return invalid();
  Url parsed;
  std::string_view port;
  // An IPv6 host must be in brackets, which are removed: "[::1]:8443" gives host "::1" and port
  // "8443". Without them the first colon ends the host, and the other colons make the port
  // invalid.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return invalid();
    parsed.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return invalid();
    port = after.empty() ? "" : after.substr(1);
  } else {
    std::size_t colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
  }
  if (parsed.host.empty())
    return invalid();
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || ptr != port.data() + port.size() || value == 0 || value > 65535)
      return invalid();
    parsed.port = std::uint16_t(value);
  }
  if (rest.empty() || rest.front() != '/')
    parsed.path = '/';
  parsed.path += rest;
  url = std::move(parsed);
  return {};
}

namespace {

// An IP address as 16 bytes; IPv4 in its IPv6-mapped form.
using IP = std::array<std::uint8_t, 16>;

// Takes exactly four decimal parts with nothing after them. The address goes into bytes 12 to 15,
// behind the FF FF marker that isIPv4 looks for.
std::optional<IP> parseIPv4(std::string_view text, IP ip = {}) {
  ip[10] = ip[11] = 0xFF;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.')
        return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    std::size_t digits = ptr - text.data();
    // Leading zeros are refused, so "010" is neither 10 nor octal 8.
    if (ec != std::errc{} || value > 255 || digits == 0 || (digits > 1 && text[0] == '0'))
      return std::nullopt;
    ip[12 + part] = std::uint8_t(value);
    text.remove_prefix(digits);
  }
  if (!text.empty())
    return std::nullopt;
  return ip;
}

std::optional<IP> parseIPv6(std::string_view text) {
  // Groups before "::" collect in `head`, those after it in `tail`; `groups` pointing at `tail`
  // also records that "::" was seen.
  std::vector<std::uint16_t> head, tail;
  std::vector<std::uint16_t> *groups = &head;
  std::optional<IP> embedded;
  if (text.starts_with("::")) {
    groups = &tail;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    std::size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    // Dotted IPv4 is accepted only as the last piece, where it takes the place of two groups.
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!(embedded = parseIPv4(group)))
        return std::nullopt;
      break;
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (ec != std::errc{} || ptr != group.data() + group.size() || group.size() > 4)
      return std::nullopt;
    groups->push_back(std::uint16_t(value));
    if (colon == std::string_view::npos)
      break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      // A second "::" would leave the length of each gap undecided.
      if (groups == &tail)
        return std::nullopt;
      groups = &tail;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  std::size_t count = head.size() + tail.size() + (embedded ? 2 : 0);
  bool compressed = groups == &tail;
  // Without "::" there must be exactly eight groups; with it at most seven, since it has to stand
  // for at least one.
  if (count > 8 || (!compressed && count != 8) || (compressed && count == 8))
    return std::nullopt;
  IP ip{};
  for (std::size_t i = 0; i < head.size(); ++i) {
    ip[2 * i] = std::uint8_t(head[i] >> 8);
    ip[2 * i + 1] = std::uint8_t(head[i]);
  }
  std::size_t start = 16 - 2 * tail.size() - (embedded ? 4 : 0);
  for (std::size_t i = 0; i < tail.size(); ++i) {
    ip[start + 2 * i] = std::uint8_t(tail[i] >> 8);
    ip[start + 2 * i + 1] = std::uint8_t(tail[i]);
  }
  if (embedded)
    std::copy(embedded->begin() + 12, embedded->end(), ip.begin() + 12);
  return ip;
}

std::optional<IP> parseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos)
    return parseIPv6(text);
  return parseIPv4(text);
}

bool isIPv4(const IP &ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](auto b) { return b == 0; }) &&
         ip[10] == 0xFF && ip[11] == 0xFF;
}

bool isLoopback(std::string_view host) {
  auto ip = parseIP(host);
  if (!ip)
    return false;
  if (isIPv4(*ip))
    return (*ip)[12] == 127;
  IP one{};
  one[15] = 1;
  return *ip == one;
}

// Expects a slash in `cidr`. A range that does not parse matches nothing.
bool inRange(const IP &ip, std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  auto network = parseIP(cidr.substr(0, slash));
  unsigned bits = 0;
  std::string_view length = cidr.substr(slash + 1);
  auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
  if (!network || ec != std::errc{} || ptr != length.data() + length.size())
    return false;
  if (isIPv4(*network)) {
    if (bits > 32 || !isIPv4(ip))
      return false;
    // An IPv4 prefix is counted from byte 12, so /8 means the first 104 bits of the mapped form.
    bits += 96;
  } else if (bits > 128) {
    return false;
  }
  for (unsigned bit = 0; bit < bits; ++bit) {
    unsigned mask = 0x80u >> (bit % 8);
    if ((ip[bit / 8] & mask) != ((*network)[bit / 8] & mask))
      return false;
  }
  return true;
}

// Splits "host", "host:port" or "[v6]:port"; port 0 when none is given.
std::pair<std::string_view, std::uint16_t> splitHostPort(std::string_view entry) {
  std::string_view host = entry, port;
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    host = entry.substr(1, close == std::string_view::npos ? entry.npos : close - 1);
    if (close != std::string_view::npos && entry.substr(close + 1).starts_with(':'))
      port = entry.substr(close + 2);
  } else if (entry.find(':') == entry.rfind(':') && entry.find(':') != entry.npos) {
    host = entry.substr(0, entry.find(':'));
    port = entry.substr(entry.find(':') + 1);
  }
  unsigned value = 0;
  std::from_chars(port.data(), port.data() + port.size(), value);
  return {host, value <= 65535 ? std::uint16_t(value) : std::uint16_t(0)};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// `host` must already be in lower case, because the entries are lowered and then compared byte by
// byte.
bool exempt(std::string_view noProxy, const std::string &host, std::uint16_t port) {
  auto hostIP = parseIP(host);
  while (!noProxy.empty()) {
    std::size_t comma = noProxy.find(',');
    std::string entry = lowerASCII(trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? "" : noProxy.substr(comma + 1);
    if (entry.empty())
      continue;
    if (entry == "*")
      return true;
    if (entry.find('/') != std::string::npos) {
      if (hostIP && inRange(*hostIP, entry))
        return true;
      continue;
    }
    auto [name, entryPort] = splitHostPort(entry);
    // An entry with a port exempts that port only.
    if (entryPort != 0 && entryPort != port)
      continue;
    // Comparing parsed addresses lets different spellings match, such as "::1" and
    // "0:0:0:0:0:0:0:1". An address entry is never tried as a domain suffix.
    if (auto entryIP = parseIP(name)) {
      if (hostIP && *hostIP == *entryIP)
        return true;
      continue;
    }
    // "*.example.com" becomes ".example.com", which matches subdomains but not example.com itself.
    if (name.starts_with("*."))
      name.remove_prefix(1);
    if (name.starts_with('.')) { // subdomains only
      if (host.size() > name.size() && host.ends_with(name))
        return true;
      continue;
    }
    // "example.com" matches itself and "api.example.com", but not "badexample.com", where the byte
    // before the suffix is 'd'. The size check keeps that index in range.
    if (host == name || (host.size() > name.size() && host.ends_with(name) &&
                         host[host.size() - name.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    // Both characters must be hex digits, hence the check on where from_chars stopped; "%4g" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      decoded += char(value);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

Err parseProxy(std::string_view text, Proxy &proxy) {
  // The message leaves out the setting, which can contain a password.
  auto invalid = [&] { return Error{"invalid proxy setting"}; };
  std::string_view scheme = "http";
  if (std::size_t at = text.find("://"); at != std::string_view::npos) {
    scheme = text.substr(0, at);
    text.remove_prefix(at + 3);
  }
  // A proxy reached over plain HTTP is the only kind the platform speaks.
  if (!equalFoldASCII(scheme, "http"))
    return Error{"unsupported proxy scheme \"" + std::string(scheme) + "\""};
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  Proxy parsed;
  // The last '@' ends the user info, so "u:p@ss@proxy:3128" has the password "p@ss". Decoding
  // comes after the split, so an encoded colon in the user name does not separate anything.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = userinfo.find(':');
    parsed.user = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      parsed.password = percentDecode(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  auto [host, port] = splitHostPort(authority);
  if (host.empty())
    return invalid();
  parsed.host = std::string(host);
  parsed.port = port != 0 ? port : 80;
  proxy = std::move(parsed);
  return {};
}

} // namespace

Err chooseProxy(std::optional<std::string> httpsProxy, std::optional<std::string> noProxy,
                std::string_view host, std::uint16_t port, std::optional<Proxy> &proxy) {
  // Cleared first, so each early return means a direct connection and an error leaves no earlier
  // proxy behind.
  proxy.reset();
  if (!httpsProxy || trim(*httpsProxy).empty())
    return {};
  std::string name = lowerASCII(host);
  // The exemptions come before parseProxy, so a malformed proxy setting is no error for a host
  // that does not use it.
  if (name == "localhost" || isLoopback(name))
    return {};
  if (noProxy && exempt(*noProxy, name, port))
    return {};
  Proxy chosen;
  if (auto error = parseProxy(trim(*httpsProxy), chosen))
    return error;
  proxy = std::move(chosen);
  return {};
}
