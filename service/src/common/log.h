// The service's one way to write to its log (standard error): one line at
// a time, written whole, so that lines from several threads never mix.
#pragma once

#include <string_view>

// Writes `line` and its newline.
void writeLog(std::string_view line);

// Writes "`where`: `what`", as every failure the service logs reads.
void logFailure(std::string_view where, std::string_view what);
