// Checks on text that comes from outside: files an operator names, and
// what the service writes of them to the log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The code point `text` starts with at `at` and its length in bytes; none
// when the bytes there are not well-formed UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included).
struct Utf8Char {
  char32_t codePoint;
  std::size_t bytes;
};
std::optional<Utf8Char> utf8At(std::string_view text, std::size_t at);

// The offset of the first byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included);
// none when all of `text` is.
std::optional<std::size_t> invalidUtf8At(std::string_view text);

// The first character of `text` that a reader cannot see or that changes
// how the text around it reads: C0 and C1 controls, DEL, zero-width and
// bidirectional marks, the byte order mark, and spaces other than the plain
// one. Answered as "U+200B"; none when there is no such character. `text`
// must be UTF-8.
std::optional<std::string> invisibleCharacter(std::string_view text);
