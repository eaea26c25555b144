// The run: the self-test or the normal run, the scan file and the hand-off.
#pragma once

#include "checker.h"
#include "upload.h"

#include <span>

// Saves `bytes` as "last-scan.json" in `directory` (created with its parents)
// through a temporary file flushed to the disk, so a reader sees the old file
// or the new one, never a part. On failure the old file is untouched and no
// temporary file is left.
Err saveScan(const std::string &directory, std::string_view bytes);

// URL-safe base64 without padding.
std::string encodeScanID(std::span<const std::uint8_t> bytes);

using ReportOpener = Err (*)(const std::string &link);

// Draws the identifier, saves the upload document, posts the same bytes and
// opens the report once the service stored them. Stops at the first failure:
// a save error arrives wrapped, the file then untouched and nothing sent; an
// upload or opener error leaves the saved file in place.
Err handoff(const std::string &directory, HttpClient &client, const std::string &endpoint,
            ReportOpener openReport, Scan record);

// True when the first argument after the program name is exactly
// "--self-test".
bool selfTestSelected(const std::vector<std::string> &arguments);

// Scans, then judges the scan (self-test) or hands it off (normal run). An
// error is the first failure; a self-test touches no file and no network, a
// normal run may have left last-scan.json and a stored upload behind.
Err run();
