#include "options.h"

#include "audience.h"
#include "day.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

const char *const usage =
    "usage: pc-check-service [--listen ADDRESS] [--port N] [--cert FILE --key FILE]\n"
    "                        [--database FILE] [--requirements FILE] [--assets DIR]\n"
    "                        [--hardware DIR] [--keep-days N] [--trusted-proxy ADDRESS]...\n"
    "                        [--storage-timeout SECONDS]\n"
    "                        [--metrics-listen ADDRESS:PORT]\n"
    "                        [--admin-tokens FILE] [--audience-epsilon E]\n"
    "       pc-check-service --database FILE --backup OUT\n"
    "                        (a copy of the live database in the new file OUT)\n"
    "       pc-check-service [--database FILE] --release-again YYYY-MM-DD\n"
    "                        (that day's audience figures released anew, with fresh noise)\n"
    "       pc-check-service [--requirements FILE] [--hardware DIR] --list-verdicts\n"
    "                        (every catalogue row's tier for each product, as CSV)\n"
    "       pc-check-service [--hardware DIR] --check-requirements FILE\n"
    "                        (every fault of FILE, one a line; or what share of the\n"
    "                        catalogue's parts reach each level)\n"
    "       pc-check-service --hash-token   (reads a token on standard input)\n"
    "       pc-check-service --version\n"
    "  --database takes a file (SQLite) or a postgresql:// URI\n";

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number in plain decimal (no sign, space or prefix) from `low` to
// `high`.
std::optional<long> number(const std::string &text, long low, long high) {
  long value = 0;
  if (!allDigits(text))
    return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// A number in plain decimal, digits with a fraction or without ("0.5",
// "2"), from `low` to `high`: no sign, space, exponent, hex or "inf".
std::optional<double> decimal(const std::string &text, double low, double high) {
  std::size_t point = text.find('.');
  std::string_view whole = std::string_view(text).substr(0, point);
  std::string_view fraction =
      point == std::string::npos ? "1" : std::string_view(text).substr(point + 1);
  if (!allDigits(whole) || !allDigits(fraction))
    return std::nullopt;
  double value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc{} || end != text.data() + text.size() || !(value >= low && value <= high))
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
    {"--admin-tokens", &Options::adminTokens},
    {"--backup", &Options::backup}};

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

using Setter = Err (*)(Options &options, const std::string &value);

// The options that take a value of their own kind, and how each is read.
const std::pair<std::string_view, Setter> valueOptions[] = {
    {"--trusted-proxy",
     [](Options &options, const std::string &value) -> Err {
       options.trustedProxies.push_back(value);
       return {};
     }},
    {"--metrics-listen", setMetricsListen},
    {"--port",
     [](Options &options, const std::string &value) -> Err {
       auto port = number(value, 0, 65535);
       if (!port)
         return fail("--port takes a number from 0 to 65535");
       options.port = std::uint16_t(*port);
       return {};
     }},
    {"--keep-days",
     [](Options &options, const std::string &value) -> Err {
       auto days = number(value, 1, 100000);
       if (!days)
         return fail("--keep-days takes a number of days from 1");
       options.keepDays = int(*days);
       return {};
     }},
    {"--storage-timeout",
     [](Options &options, const std::string &value) -> Err {
       auto seconds = number(value, 1, 60);
       if (!seconds)
         return fail("--storage-timeout takes a number of seconds from 1 to 60");
       options.storageTimeoutSeconds = int(*seconds);
       return {};
     }},
    {"--check-requirements",
     [](Options &options, const std::string &value) -> Err {
       options.checkRequirements = true;
       options.requirements = value;
       return {};
     }},
    {"--release-again",
     [](Options &options, const std::string &value) -> Err {
       // YYYY-MM-DD, as days since 1970-01-01; which days may be is the
       // clock's (main).
       std::optional<std::int64_t> day = parseDay(value);
       if (!day)
         return fail("--release-again takes a UTC day as YYYY-MM-DD");
       options.releaseAgain = *day;
       return {};
     }},
    {"--audience-epsilon",
     [](Options &options, const std::string &value) -> Err {
       auto epsilon = decimal(value, 0.01, 1000);
       if (!epsilon)
         return fail("--audience-epsilon takes a decimal number from 0.01 to 1000");
       options.audienceEpsilon = *epsilon;
       return {};
     }},
};

// Whether `name` is an option that takes a value.
bool takesValue(std::string_view name) {
  auto named = [name](const auto &option) { return option.first == name; };
  return std::any_of(std::begin(textOptions), std::end(textOptions), named) ||
         std::any_of(std::begin(valueOptions), std::end(valueOptions), named);
}

// Sets the option `name` to `value`, or says why it cannot be.
Err setOption(Options &options, const std::string &name, const std::string &value) {
  for (auto [option, field] : textOptions)
    if (name == option) {
      options.*field = value;
      return {};
    }
  for (auto [option, set] : valueOptions)
    if (name == option)
      return set(options, value);
  return fail("unknown option " + name);
}

} // namespace

Result<Options> parseOptions(const std::vector<std::string> &arguments) {
  Options options;
  options.assets = PC_CHECK_SERVICE_ASSETS;
  options.requirements = options.assets + "/requirements.json";
  options.hardware = PC_CHECK_SERVICE_HARDWARE;
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < arguments.size();) {
    const std::string &name = arguments[i++];
    if (name != "--list-verdicts" && !takesValue(name))
      return fail("unknown option " + name);
    // Which of two would count is a guess the operator should not have to
    // make.
    if (!given.insert(name).second && name != "--trusted-proxy")
      return fail(name + " is given twice");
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
