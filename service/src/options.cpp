#include "options.h"

#include "audience.h"
#include "day.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

const char *const usage =
    "usage: pc-check-service [--listen ADDRESS] [--port N] [--cert FILE --key FILE]\n"
    "                        [--database FILE] [--requirements FILE] [--assets DIR]\n"
    "                        [--hardware DIR] [--keep-days N] [--trusted-proxy ADDRESS]...\n"
    "                        [--storage-timeout SECONDS]\n"
    "                        [--metrics-listen ADDRESS:PORT]\n"
    "                        [--admin-tokens FILE] [--audience-epsilon E]\n"
    "       pc-check-service [--database FILE] --release-again YYYY-MM-DD\n"
    "                        (that day's audience figures released anew, with fresh noise)\n"
    "       pc-check-service [--requirements FILE] [--hardware DIR] --list-verdicts\n"
    "                        (every catalogue row's tier for each product, as CSV)\n"
    "       pc-check-service [--hardware DIR] --check-requirements FILE\n"
    "                        (every fault of FILE, one a line; or what share of the\n"
    "                        catalogue's parts reach each level)\n"
    "       pc-check-service --hash-token   (reads a token on standard input)\n"
    "  --database takes a file (SQLite) or a postgresql:// URI\n";

namespace {

// A whole decimal number from `low` to `high`.
std::optional<long> number(const std::string &text, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// The options that take any text, and where each goes.
const std::pair<std::string_view, std::string Options::*> textOptions[] = {
    {"--listen", &Options::listen},
    {"--cert", &Options::certificate},
    {"--key", &Options::key},
    {"--database", &Options::database},
    {"--requirements", &Options::requirements},
    {"--hardware", &Options::hardware},
    {"--assets", &Options::assets},
    {"--admin-tokens", &Options::adminTokens}};

// --metrics-listen: ADDRESS:PORT, or [IPv6]:PORT.
Err setMetricsListen(Options &options, const std::string &value) {
  std::size_t colon = value.rfind(':');
  auto port = colon == std::string::npos ? std::nullopt : number(value.substr(colon + 1), 0, 65535);
  std::string address = colon == std::string::npos ? "" : value.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (!port || address.empty())
    return fail("--metrics-listen takes ADDRESS:PORT");
  options.metricsAddress = address;
  options.metricsPort = std::uint16_t(*port);
  return {};
}

// Sets the option `name` to `value`, or says why it cannot be.
Err setOption(Options &options, const std::string &name, const std::string &value) {
  for (auto [option, field] : textOptions)
    if (name == option) {
      options.*field = value;
      return {};
    }
  if (name == "--trusted-proxy") {
    options.trustedProxies.push_back(value);
  } else if (name == "--metrics-listen") {
    return setMetricsListen(options, value);
  } else if (name == "--port") {
    auto port = number(value, 0, 65535);
    if (!port)
      return fail("--port takes a number from 0 to 65535");
    options.port = std::uint16_t(*port);
  } else if (name == "--keep-days") {
    auto days = number(value, 1, 100000);
    if (!days)
      return fail("--keep-days takes a number of days from 1");
    options.keepDays = int(*days);
  } else if (name == "--storage-timeout") {
    auto seconds = number(value, 1, 60);
    if (!seconds)
      return fail("--storage-timeout takes a number of seconds from 1 to 60");
    options.storageTimeoutSeconds = int(*seconds);
  } else if (name == "--check-requirements") {
    options.checkRequirements = true;
    options.requirements = value;
  } else if (name == "--release-again") {
    // YYYY-MM-DD, as days since 1970-01-01.
    std::optional<std::int64_t> day = parseDay(value);
    if (!day)
      return fail("--release-again takes a UTC day as YYYY-MM-DD");
    options.releaseAgain = *day;
  } else if (name == "--audience-epsilon") {
    char *end = nullptr;
    double epsilon = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(epsilon >= 0.01 && epsilon <= 1000))
      return fail("--audience-epsilon takes a number from 0.01 to 1000");
    options.audienceEpsilon = epsilon;
  } else {
    return fail("unknown option " + name);
  }
  return {};
}

} // namespace

Result<Options> parseOptions(const std::vector<std::string> &arguments) {
  Options options;
  options.assets = PC_CHECK_SERVICE_ASSETS;
  options.requirements = options.assets + "/requirements.json";
  options.hardware = PC_CHECK_SERVICE_HARDWARE;
  for (std::size_t i = 0; i < arguments.size();) {
    const std::string &name = arguments[i++];
    if (name == "--list-verdicts") { // the one option without a value
      options.listVerdicts = true;
      continue;
    }
    if (i >= arguments.size() || arguments[i].empty())
      return fail(name + " needs a value");
    if (Err err = setOption(options, name, arguments[i++]); err.failed())
      return err;
  }
  if (options.certificate.empty() != options.key.empty())
    return fail("--cert and --key go together");
  return options;
}
