// Reading an upload's hardware object, as the verdict engine and the
// audience profiles both do: a field of the wrong type reads as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The member `name` of `hardware` when it is a text; "" otherwise.
std::string textField(const nlohmann::json &hardware, const char *name);

// The member when it is a number; 0 otherwise.
double numberField(const nlohmann::json &hardware, const char *name);

// The member when it is true; false otherwise.
bool truthField(const nlohmann::json &hardware, const char *name);

// The fixed disk with the most free space, if the scan names any.
const nlohmann::json *roomiestDisk(const nlohmann::json &hardware);

// Free space as it is judged: whole GB, rounded down, never below none.
double wholeGB(double freeGB);

// At most `bytes` of `text`, never half a UTF-8 character.
std::string cutUtf8(std::string_view text, std::size_t bytes);
