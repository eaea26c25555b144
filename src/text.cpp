/*
 * Byte-wise text helpers that do not depend on the locale. Case folding touches only A to Z, so
 * the bytes of multi-byte UTF-8 characters pass through unchanged.
 */
#include "text.h"

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    c = lowerASCII(c);
  return lower;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerASCII(a[i]) != lowerASCII(b[i]))
      return false;
  return true;
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != pathSeparator && path.back() != '/')
    path += pathSeparator;
  return path + std::string(name);
}

// Recognises multi-byte sequences only: an ASCII byte gives 0 too, so 0 alone does not mean
// malformed text.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned {
    // Past the end this reads as 0, which is no continuation byte, so a truncated sequence is
    // rejected without a separate length check.
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF)
    return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte's range rules out overlong forms: E2 82 AC gives 3, but E0 82 AC gives 0.
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    // Keeps the code point at or below U+10FFFF.
    unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}
