// The floor for the service benchmark: the same SQLite inserts the service
// makes, one row per transaction, with the same pragmas, from one thread.
// Prints "rows/s".
//
// usage: service-floor DATABASE ROWS
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  sqlite3 *db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK)
    return 1;
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY, document BLOB NOT NULL,"
               " stored_at INTEGER NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO scans VALUES (?, ?, ?) ON CONFLICT (id) DO NOTHING", -1,
                     &insert, nullptr);
  std::string document(420, 'x');
  int rows = std::stoi(argv[2]);
  auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < rows; ++n) {
    std::string id = "floor-" + std::to_string(n);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, id.data(), int(id.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, document.data(), int(document.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, n);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.0f\n", rows / seconds);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
