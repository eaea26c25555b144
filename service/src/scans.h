// The API's handlers (scans, report, audience) and the health check: each
// asks the storage and answers from its outcome.
#pragma once

#include "requirements.h"
#include "routes.h"

#include <string_view>

void storeUpload(Storage &storage, const Request &request, Respond respond);
void readScan(Storage &storage, std::string_view id, Respond respond);
void deleteScan(Storage &storage, std::string_view id, Respond respond);
// The verdicts on a stored scan for the product named `productName` (the
// first product when none is named so).
void reportScan(Storage &storage, const Requirements &requirements, std::string_view id,
                std::string productName, Respond respond);
// The audience figures for the UTC days `from` to `to` ("YYYY-MM-DD"), for
// a client that signs in with a bearer token.
void audience(const Site &site, const Request &request, const std::string &client,
              const std::string &from, const std::string &to, Respond respond);
void checkHealth(Storage &storage, Respond respond);
