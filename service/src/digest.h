// SHA-256, for the token hashes, the assets' tags and the requirements'
// fingerprint.
#pragma once

#include <array>
#include <string>
#include <string_view>

std::array<unsigned char, 32> sha256(std::string_view bytes);

// The digest in lower-case hex.
std::string sha256Hex(std::string_view bytes);
