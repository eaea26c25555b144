// The service's one way to write to its log (standard error): one line at
// a time, written whole, so that lines from several threads never mix.
//
// A line is queued and written by a thread of its own, so that a reader of
// standard error that is slow, stops reading or goes away costs log lines,
// never requests: past the queue's bound a line is dropped and counted
// (pc_check_log_lines_dropped_total), as is a line the sink refuses.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// `text` fit for one line of a log or a terminal: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 as \xHH, so that no file name or
// value can end a line or move the cursor. UTF-8 text is kept as it is,
// and so is a backslash: the access log's paths come escaped already.
std::string printable(std::string_view text);

// Queues `line`, made printable, and its newline; never waits for the sink.
void writeLog(std::string_view line);

// Writes "`where`: `what`", as every failure the service logs reads.
void logFailure(std::string_view where, std::string_view what);

// Waits until every line queued so far has been written, or `within` has
// passed; whether they all were. The process's exit waits so too, for
// `logFlushTime` at most.
bool flushLog(std::chrono::milliseconds within);

// How long an exit waits for the queued lines: a sink that takes none
// keeps the process no longer.
inline constexpr std::chrono::milliseconds logFlushTime{2000};
