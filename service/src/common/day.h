// UTC days as the service counts them: days since 1970-01-01, written
// "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A UTC day "YYYY-MM-DD" as days since 1970-01-01, and back.
std::optional<std::int64_t> parseDay(std::string_view text);
std::string formatDay(std::int64_t day);
