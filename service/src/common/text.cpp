#include "text.h"

#include <cstdio>

namespace {

bool isInvisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x034F || c == 0x061C ||
         c == 0x115F || c == 0x1160 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
         c == 0x3164 || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB);
}

} // namespace

std::optional<Utf8Char> utf8At(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char first = byte(0);
  if (first < 0x80)
    return Utf8Char{first, 1};
  std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
  if (length == 0 || first > 0xF4 || at + length > text.size())
    return std::nullopt;
  char32_t codePoint = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return std::nullopt;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < shortest[length] || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return std::nullopt;
  return Utf8Char{codePoint, length};
}

std::optional<std::size_t> invalidUtf8At(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::optional<Utf8Char> decoded = utf8At(text, at);
    if (!decoded)
      return at;
    at += decoded->bytes;
  }
  return std::nullopt;
}

std::optional<std::string> invisibleCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::optional<Utf8Char> decoded = utf8At(text, at);
    if (!decoded)
      return std::nullopt;
    if (isInvisible(decoded->codePoint)) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(decoded->codePoint));
      return name;
    }
    at += decoded->bytes;
  }
  return std::nullopt;
}
