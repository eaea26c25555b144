// The limits a client meets that more than one module states: the largest
// upload (the parser, the upload check's refusal) and the longest range of
// audience days (the API, its figures and the page's words).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t maxUploadBytes = 64 * 1024;
constexpr std::int64_t maxAudienceDays = 366;
