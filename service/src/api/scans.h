// The scans' handlers: store an upload, read or delete a stored scan, and
// judge one against a product. Each asks the storage and answers from its
// outcome.
#pragma once

#include "handler.h"
#include "requirements.h"
#include "rollup.h"
#include "storage.h"

#include <string>
#include <string_view>

// An upload is counted in the audience rollup as `rollup` judges it, and a
// delete takes back what it counted.
void storeUpload(Storage &storage, Rollup &rollup, const Request &request, Respond respond);
void readScan(Storage &storage, std::string_view id, Respond respond);
void deleteScan(Storage &storage, Rollup &rollup, std::string_view id, Respond respond);
// The verdicts on a stored scan for the product named `productName` (the
// first product when none is named so).
void reportScan(Storage &storage, const Requirements &requirements, std::string_view id,
                std::string productName, Respond respond);
