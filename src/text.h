// Small text helpers shared by the portable parts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool isDigit(char c);
char lowerASCII(char c);
std::string lowerASCII(std::string_view text);
bool equalFoldASCII(std::string_view a, std::string_view b);

// Length of the valid UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t utf8Length(std::string_view text, std::size_t at);

// The checker's paths are Windows paths on every build: the test doubles
// take the same ones.
constexpr char pathSeparator = '\\';

// `name` inside `directory`, with a separator between them unless it ends
// in one.
std::string joinPath(std::string_view directory, std::string_view name);
