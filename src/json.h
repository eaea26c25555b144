// The JSON forms of the records.
#pragma once

#include "checker.h"

// Writes the upload document: compact JSON, members in field order. Fails
// (and leaves `bytes` unspecified) when a float is NaN or infinite.
Err writeUpload(const Upload &upload, std::string &bytes);

// Read one JSON value into a record. Members are matched by name without
// regard to case; a member of the wrong type leaves its field alone and the
// read goes on, reporting an error at the end; a syntax error stops the read
// where it is found, keeping what was filled before it. Invalid UTF-8 and
// unpaired surrogates read as U+FFFD.
Err readScan(std::string_view json, Scan &record);
Err readLocale(std::string_view json, LocaleRecord &locale);
// Reads only the first value; whatever follows it is not looked at.
Err readAnswer(std::string_view json, Answer &answer);
