// Storage in PostgreSQL (or an engine that speaks its protocol), for
// several service instances in front of one database.
#pragma once

#include "storage.h"

#include <memory>

// True when `database` names a PostgreSQL connection URI.
bool isPostgresUri(const std::string &database);

// Connects to `uri`, creates the table if missing and proves it can be
// written.
Result<std::unique_ptr<Storage>> openPostgresStorage(const std::string &uri, Pace pace,
                                                     std::chrono::milliseconds timeout);
