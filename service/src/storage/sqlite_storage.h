// Storage in one SQLite file: WAL, synchronous=FULL, and one writer thread
// that commits whatever uploads are waiting in one transaction.
#pragma once

#include "storage.h"

#include <memory>

// Opens (creating if missing) the database at `path` and proves it can be
// written.
Result<std::unique_ptr<Storage>> openSqliteStorage(const std::string &path, Pace pace,
                                                   std::chrono::milliseconds timeout);
