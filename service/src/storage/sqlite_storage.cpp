#include "sqlite_storage.h"

#include "schema.h"
#include "threaded_storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>

namespace {

struct DatabaseCloser {
  void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// A prepared statement, reset after each use.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    statement_.reset(statement);
  }

  explicit operator bool() const { return statement_ != nullptr; }

  Statement &bind(int index, const std::string &text) {
    sqlite3_bind_text(statement_.get(), index, text.data(), int(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement &bindBlob(int index, const std::string &bytes) {
    sqlite3_bind_blob(statement_.get(), index, bytes.data(), int(bytes.size()), SQLITE_STATIC);
    return *this;
  }
  Statement &bind(int index, sqlite3_int64 number) {
    sqlite3_bind_int64(statement_.get(), index, number);
    return *this;
  }

  // Steps once, keeps the first column of a row, and resets: SQLITE_ROW,
  // SQLITE_DONE or the error code.
  int run() {
    int step = sqlite3_step(statement_.get());
    if (step == SQLITE_ROW) {
      auto data = static_cast<const char *>(sqlite3_column_blob(statement_.get(), 0));
      column_.assign(data ? data : "", sqlite3_column_bytes(statement_.get(), 0));
    }
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    return step;
  }

  const std::string &column() const { return column_; }

  // Row by row: step() until it is not SQLITE_ROW, reading the columns of
  // each row, then reset().
  int step() { return sqlite3_step(statement_.get()); }
  sqlite3_int64 integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  std::string text(int column) const {
    auto data = reinterpret_cast<const char *>(sqlite3_column_text(statement_.get(), column));
    return std::string(data ? data : "", sqlite3_column_bytes(statement_.get(), column));
  }
  bool isNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
  }
  void reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
  }

private:
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
  std::string column_;
};

std::string errorOf(sqlite3 *db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Runs `sql` (several statements allowed).
Err exec(sqlite3 *db, const char *sql) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
    return {};
  std::string reason = message ? message : errorOf(db);
  sqlite3_free(message);
  return fail(ErrKind::Unavailable, reason);
}

// A lock another connection holds is waited for up to `timeout`: the
// storage's deadline for any call.
Result<Database> openDatabase(const std::string &path, int flags,
                              std::chrono::milliseconds timeout) {
  sqlite3 *db = nullptr;
  int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Database database(db);
  if (opened != SQLITE_OK)
    return fail(ErrKind::Unavailable, errorOf(db));
  sqlite3_busy_timeout(db, int(timeout.count()));
  return database;
}

// Version 1, made from nothing or from any unversioned file: every table
// of today created where missing. Files from before the rollup gain the
// profile column: their scans were never counted, and a delete of one
// takes nothing back (its profile stays NULL).
Err migrateToVersion1(sqlite3 *db) {
  for (const char *sql :
       {"CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY, document BLOB NOT NULL,"
        " stored_at INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS scans_stored_at ON scans (stored_at)",
        "CREATE TABLE IF NOT EXISTS audience (day INTEGER NOT NULL, profile TEXT NOT NULL,"
        " scans INTEGER NOT NULL, PRIMARY KEY (day, profile))",
        "CREATE TABLE IF NOT EXISTS audience_facets (day INTEGER NOT NULL, facet TEXT NOT NULL,"
        " scans INTEGER NOT NULL, PRIMARY KEY (day, facet))",
        "CREATE TABLE IF NOT EXISTS audience_judged (fingerprint TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS audience_secret (secret BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS audience_releases (day INTEGER PRIMARY KEY,"
        " release TEXT NOT NULL)"})
    if (Err err = exec(db, sql); err.failed())
      return err;
  Statement columns(db, "SELECT 1 FROM pragma_table_info('scans') WHERE name = 'profile'");
  if (!columns)
    return fail(ErrKind::Unavailable, errorOf(db));
  switch (columns.run()) {
  case SQLITE_ROW: return {};
  case SQLITE_DONE: return exec(db, "ALTER TABLE scans ADD COLUMN profile TEXT");
  default: return fail(ErrKind::Unavailable, errorOf(db));
  }
}

// migrations[n] brings a file of version n to n + 1.
using Migration = Err (*)(sqlite3 *db);
const Migration migrations[] = {migrateToVersion1};
static_assert(std::size(migrations) == schemaVersion, "one migration per version");

Result<int> userVersion(sqlite3 *db) {
  Statement version(db, "PRAGMA user_version");
  if (!version || version.step() != SQLITE_ROW)
    return fail(ErrKind::Unavailable, errorOf(db));
  return int(version.integer(0));
}

// One write transaction: the version read under the write lock (another
// instance may have migrated meanwhile) and, below this build's, the next
// migration with the version it makes. The version now; on failure the
// file is left as it was before the step.
Result<int> migrateOnce(sqlite3 *db) {
  if (Err err = exec(db, "BEGIN IMMEDIATE"); err.failed())
    return err;
  Result<int> version = userVersion(db);
  Err step = version.failed()            ? version.err()
             : *version > schemaVersion  ? fail(newerSchemaReason(*version))
             : *version == schemaVersion ? Err()
                                         : migrations[*version](db);
  bool migrated = !step.failed() && *version < schemaVersion;
  if (migrated)
    step = exec(db, ("PRAGMA user_version = " + std::to_string(*version + 1)).c_str());
  if (!step.failed())
    step = exec(db, "COMMIT");
  if (step.failed()) {
    (void)exec(db, "ROLLBACK");
    return step;
  }
  return migrated ? *version + 1 : *version;
}

// Brings the file to this build's version, or refuses a newer one.
Err migrate(sqlite3 *db) {
  for (;;) {
    Result<int> version = migrateOnce(db);
    if (version.failed())
      return version.err();
    if (*version == schemaVersion)
      return {};
  }
}

// Brings the file to this build's schema and proves that it can be
// written, so that a database that cannot be written fails at the start,
// not at each upload.
Err prepareFile(const std::string &path, std::chrono::milliseconds timeout) {
  Result<Database> opened = openDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, timeout);
  if (opened.failed())
    return opened.err();
  Database &db = *opened;
  if (Err err = exec(db.get(), "PRAGMA journal_mode=WAL"); err.failed())
    return err;
  if (Err err = migrate(db.get()); err.failed())
    return err;
  Err probe = exec(db.get(), "BEGIN IMMEDIATE; INSERT INTO scans VALUES ('', x'', 0, NULL)"
                             " ON CONFLICT DO NOTHING; ROLLBACK");
  return probe.failed() ? fail(ErrKind::Unavailable, "cannot write: " + probe.reason()) : Err();
}

class SqliteConnection : public DbConnection {
public:
  // Opens `path` for `role`, every statement prepared.
  static Result<std::unique_ptr<DbConnection>> open(const std::string &path, Role role,
                                                    std::chrono::milliseconds timeout) {
    int flags = role == Role::Writer ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    Result<Database> db = openDatabase(path, flags, timeout);
    if (db.failed())
      return db.err();
    if (role == Role::Writer)
      if (Err err = exec(db->get(), "PRAGMA synchronous=FULL"); err.failed())
        return err;
    auto connection = std::unique_ptr<SqliteConnection>(new SqliteConnection(std::move(*db)));
    if (!connection->prepared(role))
      return fail(ErrKind::Unavailable, errorOf(connection->db_.get()));
    return std::unique_ptr<DbConnection>(std::move(connection));
  }

  bool usable() const override { return true; } // a file is never lost like a socket

  Err begin() override { return exec(db_.get(), "BEGIN IMMEDIATE"); }
  Err commit() override { return exec(db_.get(), "COMMIT"); }
  void rollback() override { (void)exec(db_.get(), "ROLLBACK"); }

  Result<Insertion> insert(const std::string &id, const std::string &document,
                           std::int64_t storedAtSeconds, const std::string &profile) override {
    if (insert_->bind(1, id)
            .bindBlob(2, document)
            .bind(3, storedAtSeconds)
            .bind(4, profile)
            .run() != SQLITE_DONE)
      return failed();
    if (sqlite3_changes(db_.get()) > 0)
      return Insertion::Stored;
    Result<Stored> stored = find(id);
    if (stored.failed() || !*stored)
      return failed();
    return **stored == document ? Insertion::Retried : Insertion::Conflict;
  }

  Result<Removal> remove(const std::string &id, std::optional<DayCount> &counted) override {
    int step = delete_->bind(1, id).step();
    if (step == SQLITE_DONE) {
      delete_->reset();
      return Removal::Absent;
    }
    if (step != SQLITE_ROW) {
      delete_->reset();
      return failed();
    }
    if (!delete_->isNull(1))
      counted = DayCount{delete_->integer(0) / secondsPerDay, delete_->text(1), 1};
    step = delete_->step();
    delete_->reset();
    if (step != SQLITE_DONE)
      return failed();
    return Removal::Removed;
  }

  Err add(CountTable table, std::int64_t day, const std::string &key, std::int64_t scans) override {
    auto &statements = tables_[int(table)];
    if (statements.add->bind(1, day).bind(2, key).bind(3, scans).run() != SQLITE_DONE ||
        (scans < 0 && statements.prune->bind(1, day).bind(2, key).run() != SQLITE_DONE))
      return failed();
    return {};
  }

  Result<DayCounts> read(CountTable table, std::int64_t fromDay, std::int64_t toDay) override {
    Statement &read = *tables_[int(table)].read;
    DayCounts rows;
    read.bind(1, fromDay).bind(2, toDay);
    int step;
    while ((step = read.step()) == SQLITE_ROW)
      rows.push_back({read.integer(0), read.text(1), read.integer(2)});
    read.reset();
    if (step != SQLITE_DONE)
      return failed();
    return rows;
  }

  // BEGIN IMMEDIATE already holds off every other writer.
  Result<std::string> judgedWith() override { return facetsJudge(); }

  Result<std::string> facetsJudge() override {
    switch (judged_->run()) {
    case SQLITE_ROW: return judged_->column();
    case SQLITE_DONE: return std::string();
    default: return failed();
    }
  }

  Err forgetFacets(const std::string &fingerprint) override {
    if (unfacet_->run() != SQLITE_DONE || unjudge_->run() != SQLITE_DONE ||
        judge_->bind(1, fingerprint).run() != SQLITE_DONE)
      return failed();
    return {};
  }

  // The write transaction holds the lock: the first instance's candidate
  // is kept, and every later start reads it.
  Result<std::string> audienceSecret(const std::string &candidate) override {
    if (keepSecret_->bindBlob(1, candidate).run() != SQLITE_DONE)
      return failed();
    if (secret_->run() != SQLITE_ROW)
      return failed();
    return secret_->column();
  }

  Err forget(std::int64_t beforeSeconds) override {
    if (forget_->bind(1, beforeSeconds).run() != SQLITE_DONE)
      return failed();
    return {};
  }

  Result<DayTexts> releases(std::int64_t fromDay, std::int64_t toDay) override {
    Statement &read = *releases_;
    read.bind(1, fromDay).bind(2, toDay);
    DayTexts texts;
    int step;
    while ((step = read.step()) == SQLITE_ROW)
      texts.push_back({read.integer(0), read.text(1)});
    read.reset();
    if (step != SQLITE_DONE)
      return failed();
    return texts;
  }

  Result<std::string> keepRelease(std::int64_t day, const std::string &text) override {
    if (keepRelease_->bind(1, day).bind(2, text).run() != SQLITE_DONE)
      return failed();
    if (release_->bind(1, day).run() != SQLITE_ROW)
      return failed();
    return release_->column();
  }

  Err replaceRelease(std::int64_t day, const std::string &text) override {
    if (replaceRelease_->bind(1, day).bind(2, text).run() != SQLITE_DONE)
      return failed();
    return {};
  }

  Result<Stored> find(const std::string &id) override {
    switch (find_->bind(1, id).run()) {
    case SQLITE_ROW: return Stored(find_->column());
    case SQLITE_DONE: return Stored();
    default: return failed();
    }
  }

  Err ping() override {
    if (ping_->run() != SQLITE_ROW)
      return failed();
    return {};
  }

private:
  explicit SqliteConnection(Database db) : db_(std::move(db)) {}

  // Prepares the statements `role` runs; false when one cannot be.
  bool prepared(Role role) {
    insert_.emplace(db_.get(), "INSERT INTO scans (id, document, stored_at, profile)"
                               " VALUES (?, ?, ?, ?) ON CONFLICT (id) DO NOTHING");
    find_.emplace(db_.get(), "SELECT document FROM scans WHERE id = ?");
    delete_.emplace(db_.get(), "DELETE FROM scans WHERE id = ? RETURNING stored_at, profile");
    forget_.emplace(db_.get(), "DELETE FROM scans WHERE stored_at < ?");
    for (auto [rollupTable, table, key] :
         {std::tuple{CountTable::Profiles, "audience", "profile"},
          std::tuple{CountTable::Facets, "audience_facets", "facet"}}) {
      std::string t = table, k = key;
      auto &statements = tables_[int(rollupTable)];
      statements.add.emplace(db_.get(),
                             ("INSERT INTO " + t + " VALUES (?, ?, ?) ON CONFLICT (day, " + k +
                              ") DO UPDATE SET scans = scans + excluded.scans")
                                 .c_str());
      statements.prune.emplace(
          db_.get(),
          ("DELETE FROM " + t + " WHERE day = ? AND " + k + " = ? AND scans <= 0").c_str());
      statements.read.emplace(
          db_.get(),
          ("SELECT day, " + k + ", scans FROM " + t + " WHERE day BETWEEN ? AND ?").c_str());
    }
    judged_.emplace(db_.get(), "SELECT fingerprint FROM audience_judged");
    unjudge_.emplace(db_.get(), "DELETE FROM audience_judged");
    unfacet_.emplace(db_.get(), "DELETE FROM audience_facets");
    judge_.emplace(db_.get(), "INSERT INTO audience_judged VALUES (?)");
    keepSecret_.emplace(db_.get(), "INSERT INTO audience_secret SELECT ?"
                                   " WHERE NOT EXISTS (SELECT 1 FROM audience_secret)");
    secret_.emplace(db_.get(), "SELECT secret FROM audience_secret LIMIT 1");
    ping_.emplace(db_.get(), "SELECT count(*) FROM sqlite_master");
    releases_.emplace(db_.get(), "SELECT day, release FROM audience_releases"
                                 " WHERE day BETWEEN ? AND ? ORDER BY day");
    release_.emplace(db_.get(), "SELECT release FROM audience_releases WHERE day = ?");
    keepRelease_.emplace(db_.get(), "INSERT INTO audience_releases VALUES (?, ?)"
                                    " ON CONFLICT (day) DO NOTHING");
    replaceRelease_.emplace(db_.get(),
                            "INSERT INTO audience_releases VALUES (?, ?)"
                            " ON CONFLICT (day) DO UPDATE SET release = excluded.release");
    // A read-only connection cannot prepare the writes; it never runs them.
    bool reads = *find_ && *ping_ && *tables_[0].read && *tables_[1].read && *judged_ &&
                 *releases_ && *release_;
    bool writes = *insert_ && *delete_ && *forget_ && *tables_[0].add && *tables_[0].prune &&
                  *tables_[1].add && *tables_[1].prune && *unjudge_ && *unfacet_ && *judge_ &&
                  *keepSecret_ && *secret_ && *keepRelease_ && *replaceRelease_;
    return reads && (role == Role::Reader || writes);
  }

  Failure failed() const { return fail(ErrKind::Unavailable, errorOf(db_.get())); }

  Database db_;
  std::optional<Statement> insert_, find_, delete_, forget_, judged_, unjudge_, unfacet_, judge_,
      ping_, keepSecret_, secret_, releases_, release_, keepRelease_, replaceRelease_;
  struct TableStatements {
    std::optional<Statement> add, prune, read;
  } tables_[2]; // by CountTable
};

} // namespace

Result<std::unique_ptr<Storage>> openSqliteStorage(const std::string &path, Pace pace,
                                                   std::chrono::milliseconds timeout) {
  if (Err err = prepareFile(path, timeout); err.failed())
    return err;
  // One writer: SQLite takes one write transaction at a time anyway.
  return threadedStorage(
      [path, timeout](Role role) { return SqliteConnection::open(path, role, timeout); },
      Threads{1, 2, 512}, std::move(pace));
}

namespace {

// Copies the database at `path` into the empty file `out` with SQLite's
// online backup, all pages in one step: one read transaction, so the copy
// is the database as of one commit, while the writer goes on beside it
// (WAL). A lock held for a moment (a checkpoint) is waited for up to
// `timeout`.
Err copyDatabase(const std::string &path, const std::string &out,
                 std::chrono::milliseconds timeout) {
  Result<Database> source = openDatabase(path, SQLITE_OPEN_READONLY, timeout);
  if (source.failed())
    return fail(ErrKind::Unavailable, "cannot open " + path + ": " + source.reason());
  Result<Database> target = openDatabase(out, SQLITE_OPEN_READWRITE, timeout);
  if (target.failed())
    return fail(ErrKind::Unavailable, "cannot open " + out + ": " + target.reason());
  sqlite3_backup *backup = sqlite3_backup_init(target->get(), "main", source->get(), "main");
  if (!backup)
    return fail(ErrKind::Unavailable, errorOf(target->get()));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int step;
  while (((step = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || step == SQLITE_LOCKED) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int finished = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE)
    return fail(ErrKind::Unavailable, "cannot copy " + path + ": " + sqlite3_errstr(step));
  if (finished != SQLITE_OK)
    return fail(ErrKind::Unavailable, "cannot copy " + path + ": " + errorOf(target->get()));
  // The copy as one file, with no log beside it to be lost when it is moved.
  return exec(target->get(), "PRAGMA journal_mode=DELETE");
}

} // namespace

Err backupSqlite(const std::string &path, const std::string &out,
                 std::chrono::milliseconds timeout) {
  // Made here, not by SQLite: with O_EXCL no file is overwritten, and with
  // 0600 the secret is never readable by others, whatever the umask.
  int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0)
    return fail(ErrKind::Invalid, "cannot create " + out + ": " + std::strerror(errno));
  ::close(file);
  Err copied = copyDatabase(path, out, timeout);
  if (copied.failed())
    ::unlink(out.c_str());
  return copied;
}
