// The limits a client meets that more than one module states: the largest
// upload (the parser, the upload check's refusal) and the longest range of
// audience days and the oldest (the API, its figures and the page's words,
// --release-again).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t maxUploadBytes = 64 * 1024;
constexpr std::int64_t maxAudienceDays = 366;
// The audience's days lie no further back than this from today: the
// figures this service keeps (about five years).
constexpr std::int64_t oldestAudienceDays = 5 * 366;
