// SHA-256, for the token hashes, the assets' tags and the requirements'
// fingerprint; and hex digits, as they write and read them.
#pragma once

#include <array>
#include <string>
#include <string_view>

std::array<unsigned char, 32> sha256(std::string_view bytes);

// The digest in lower-case hex.
std::string sha256Hex(std::string_view bytes);

// The value of one hex digit, either case; -1 for any other character.
int hexValue(char c);
