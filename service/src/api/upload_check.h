// What the service takes as an upload: the media type, the coding, and the
// document's shape. Nothing is decompressed: a body is taken as it came or
// not at all.
#pragma once

#include "result.h"

#include <nlohmann/json.hpp>

#include <string_view>

// A scan identifier: 43 characters of URL-safe base64 (256 bits, no padding).
bool isScanId(std::string_view id);

// Content-Type application/json, with or without parameters.
bool isJson(std::string_view contentType);

// No Content-Encoding, or identity.
bool isIdentity(std::string_view contentEncoding);

// An upload document: scanId and every hardware field with its type, each
// number in the range its field holds (WindowsMajor a 64-bit integer, the
// others finite).
bool isUploadDocument(const nlohmann::json &document);

// The upload's body as a document, or why it is refused: a byte order mark,
// a member given twice in one object (two parsers could read it two ways),
// anything that is not JSON or not an upload document.
Result<nlohmann::json> readUploadDocument(std::string_view body);
