// Processor and adapter names as Windows reports them, cleaned up the one
// way every part of the engine reads them.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Only this many bytes of a name take part in matching.
constexpr std::size_t matchedNameBytes = 256;

// At most this many names of one part are looked at, and of those at most
// judgedNamesPerPart judged: a scan that lists thousands costs a report no
// more than one that lists a few (no PC has more processors or adapters).
constexpr std::size_t namesLookedAtPerPart = 32;
constexpr std::size_t judgedNamesPerPart = 16;

// `text` without its trademark marks: "(R)", "(TM)", "(C)" in any case, ®
// and ™.
std::string dropMarks(std::string_view text);

// A processor or adapter name as the model lists see it: without its
// marks, runs of white space made one, cut to matchedNameBytes on a
// character boundary.
std::string normalizeName(std::string_view name);

// The first `most` names a scan joined with ", ", normalized, empty ones
// left out.
std::vector<std::string> splitNames(std::string_view text, std::size_t most = namesLookedAtPerPart);

// The names joined again as a scan joins them.
std::string joinNames(const std::vector<std::string> &names);

// Whether any of `patterns` matches anywhere in `name`.
bool matchesAny(const std::vector<std::unique_ptr<RE2>> &patterns, std::string_view name);

// Windows' own display driver, standing in for a card whose driver is not
// installed yet (common right after Windows is installed).
bool isBasicAdapter(std::string_view name);

// Adapters that render nothing a game could use: the basic display driver,
// remote desktop, virtual and mirror display drivers.
bool rendersNothing(std::string_view name);

// At most `bytes` of `text`, never half a UTF-8 character.
std::string cutUtf8(std::string_view text, std::size_t bytes);
