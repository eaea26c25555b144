// Storage in one SQLite file: WAL, synchronous=FULL, and one writer thread
// that commits whatever uploads are waiting in one transaction.
#pragma once

#include "storage.h"

#include <memory>

// Opens (creating if missing) the database at `path` and proves it can be
// written.
Result<std::unique_ptr<Storage>> openSqliteStorage(const std::string &path, Pace pace,
                                                   std::chrono::milliseconds timeout);

// --backup: a copy of the live database at `path` written to `out`, a new
// file of mode 0600 (it holds the audience's noise secret), while the
// service goes on serving. The copy is the database as of one commit.
// Refused when `out` exists; on failure no `out` is left behind.
Err backupSqlite(const std::string &path, const std::string &out,
                 std::chrono::milliseconds timeout);
