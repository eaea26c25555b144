// The service's URL paths that more than one module names: the routes
// dispatch on them, the access log hides the identifier in them, API
// answers are compressed under them.
#pragma once

#include <string_view>

namespace paths {

constexpr std::string_view api = "/api/"; // every API path below
constexpr std::string_view upload = "/api/device-check/scans";
constexpr std::string_view scanPrefix = "/api/device-check/scans/"; // then the identifier
constexpr std::string_view reportSuffix = "/report";                // after the identifier
constexpr std::string_view audience = "/api/device-check/audience";
constexpr std::string_view healthz = "/healthz";
constexpr std::string_view metrics = "/metrics";

} // namespace paths
