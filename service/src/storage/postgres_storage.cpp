#include "postgres_storage.h"

#include "schema.h"
#include "threaded_storage.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

struct ConnectionCloser {
  void operator()(PGconn *connection) const { PQfinish(connection); }
};
using PgConnection = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
  void operator()(PGresult *result) const { PQclear(result); }
};
using Rows = std::unique_ptr<PGresult, ResultClearer>;

// Plain SQL that PostgreSQL-compatible distributed engines run too.
// Version 1, made from nothing or from any unversioned database: every
// table of today created where missing, and the profile column added to
// databases from before the rollup (their scans were never counted).
const char *const version1[] = {
    "CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY, document BYTEA NOT NULL,"
    " stored_at BIGINT NOT NULL)",
    "ALTER TABLE scans ADD COLUMN IF NOT EXISTS profile TEXT",
    "CREATE TABLE IF NOT EXISTS audience (day BIGINT NOT NULL, profile TEXT NOT NULL,"
    " scans BIGINT NOT NULL, PRIMARY KEY (day, profile))",
    "CREATE TABLE IF NOT EXISTS audience_facets (day BIGINT NOT NULL, facet TEXT NOT NULL,"
    " scans BIGINT NOT NULL, PRIMARY KEY (day, facet))",
    "CREATE TABLE IF NOT EXISTS audience_judged (fingerprint TEXT NOT NULL)",
    // One row at the most: the audience noise's key, shared by every instance.
    "CREATE TABLE IF NOT EXISTS audience_secret (one BOOLEAN PRIMARY KEY DEFAULT TRUE"
    " CHECK (one), secret BYTEA NOT NULL)",
    // One release a day, the first writer's.
    "CREATE TABLE IF NOT EXISTS audience_releases (day BIGINT PRIMARY KEY, release TEXT NOT NULL)"};

// migrations[n] brings a database of version n to n + 1.
struct Migration {
  const char *const *statements;
  std::size_t count;
};
const Migration migrations[] = {{version1, std::size(version1)}};
static_assert(std::size(migrations) == schemaVersion, "one migration per version");

// Taken first in each migration's transaction and held to its end: the
// instances starting together migrate one at a time, each reading the
// version the one before it left. The key is "pc-check" in ASCII.
const char *const migrationLock = "SELECT pg_advisory_xact_lock(8098366459918771051)";
// One row at the most; none before version 1 is committed.
const char *const versionTable = "CREATE TABLE IF NOT EXISTS schema_version (one BOOLEAN PRIMARY"
                                 " KEY DEFAULT TRUE CHECK (one), version INTEGER NOT NULL)";

const struct {
  const char *name;
  const char *sql;
} statements[] = {
    {"insert", "INSERT INTO scans (id, document, stored_at, profile) VALUES ($1, $2, $3, $4)"
               " ON CONFLICT (id) DO NOTHING"},
    {"find", "SELECT document FROM scans WHERE id = $1"},
    {"remove", "DELETE FROM scans WHERE id = $1 RETURNING stored_at, profile"},
    {"addProfile",
     "INSERT INTO audience VALUES ($1, $2, $3)"
     " ON CONFLICT (day, profile) DO UPDATE SET scans = audience.scans + excluded.scans"},
    {"pruneProfile", "DELETE FROM audience WHERE day = $1 AND profile = $2 AND scans <= 0"},
    {"readProfiles", "SELECT day, profile, scans FROM audience WHERE day BETWEEN $1 AND $2"},
    {"addFacet", "INSERT INTO audience_facets VALUES ($1, $2, $3) ON CONFLICT (day, facet)"
                 " DO UPDATE SET scans = audience_facets.scans + excluded.scans"},
    {"pruneFacet", "DELETE FROM audience_facets WHERE day = $1 AND facet = $2 AND scans <= 0"},
    {"readFacets", "SELECT day, facet, scans FROM audience_facets WHERE day BETWEEN $1 AND $2"},
    {"judged", "SELECT fingerprint FROM audience_judged"},
    {"judge", "INSERT INTO audience_judged VALUES ($1)"},
    {"keepSecret", "INSERT INTO audience_secret (secret) VALUES ($1) ON CONFLICT DO NOTHING"},
    {"secret", "SELECT secret FROM audience_secret"},
    {"forget", "DELETE FROM scans WHERE stored_at < $1"},
    {"ping", "SELECT 1"},
    {"releases", "SELECT day, release FROM audience_releases WHERE day BETWEEN $1 AND $2"
                 " ORDER BY day"},
    {"release", "SELECT release FROM audience_releases WHERE day = $1"},
    {"keepRelease", "INSERT INTO audience_releases VALUES ($1, $2) ON CONFLICT (day) DO NOTHING"},
    {"replaceRelease", "INSERT INTO audience_releases VALUES ($1, $2)"
                       " ON CONFLICT (day) DO UPDATE SET release = excluded.release"},
};

std::string message(PGconn *connection) {
  std::string text = PQerrorMessage(connection);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool ok(const Rows &rows, ExecStatusType wanted) {
  return rows && PQresultStatus(rows.get()) == wanted;
}

using Clock = std::chrono::steady_clock;

// Connects within `timeout`. A peer that stops answering (a paused host, a
// cut network) is noticed by TCP within the timeout too (keepalives and
// the user timeout), and the server ends any statement that runs longer.
Result<PgConnection> connect(const std::string &uri, std::chrono::milliseconds timeout) {
  std::string seconds = std::to_string(std::max<long long>(2, (timeout.count() + 999) / 1000));
  std::string milliseconds = std::to_string(timeout.count());
  // Notices ("already exists, skipping") would reach standard error.
  std::string options = "-c statement_timeout=" + milliseconds + " -c client_min_messages=warning";
  const char *keys[] = {"dbname",
                        "connect_timeout",
                        "keepalives",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "tcp_user_timeout",
                        "options",
                        nullptr};
  const char *values[] = {uri.c_str(),          seconds.c_str(), "1",    "5", "2", "2",
                          milliseconds.c_str(), options.c_str(), nullptr};
  PgConnection connection(PQconnectdbParams(keys, values, 1));
  if (PQstatus(connection.get()) != CONNECTION_OK)
    return fail(ErrKind::Unavailable, message(connection.get()));
  // Sending never blocks: every wait is a poll with the call's deadline.
  PQsetnonblocking(connection.get(), 1);
  return connection;
}

// Waits until the socket is ready for `events`; false at `deadline`.
bool waitFor(PGconn *pg, short events, Clock::time_point deadline) {
  pollfd socket{PQsocket(pg), events, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    int ready = poll(&socket, 1, int(left.count()));
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

// The result of what was just sent, by `deadline`: the first that failed,
// else the last. None when the time ran out or the connection broke.
Rows finish(PGconn *pg, Clock::time_point deadline) {
  int flushed;
  while ((flushed = PQflush(pg)) == 1)
    if (!waitFor(pg, POLLOUT | POLLIN, deadline) || !PQconsumeInput(pg))
      return nullptr;
  if (flushed < 0)
    return nullptr;
  Rows kept;
  for (;;) {
    while (PQisBusy(pg))
      if (!waitFor(pg, POLLIN, deadline) || !PQconsumeInput(pg))
        return nullptr;
    Rows next(PQgetResult(pg));
    if (!next)
      return kept;
    ExecStatusType status = kept ? PQresultStatus(kept.get()) : PGRES_COMMAND_OK;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
      kept = std::move(next);
  }
}

// A statement (or several) with no parameters, by `deadline`.
Rows execute(PGconn *pg, const char *sql, Clock::time_point deadline) {
  if (!PQsendQuery(pg, sql))
    return nullptr;
  return finish(pg, deadline);
}

// The version recorded, in the transaction that holds the migration lock.
Result<int> recordedVersion(PGconn *pg, std::chrono::milliseconds timeout) {
  for (const char *sql : {migrationLock, versionTable})
    if (Rows rows = execute(pg, sql, Clock::now() + timeout);
        !ok(rows, PGRES_COMMAND_OK) && !ok(rows, PGRES_TUPLES_OK))
      return fail(ErrKind::Unavailable, message(pg));
  Rows version(execute(pg, "SELECT version FROM schema_version", Clock::now() + timeout));
  if (!ok(version, PGRES_TUPLES_OK))
    return fail(ErrKind::Unavailable, message(pg));
  return PQntuples(version.get()) == 0 ? 0 : std::atoi(PQgetvalue(version.get(), 0, 0));
}

// Runs `migration` and records `version` as the database's.
Err applyMigration(PGconn *pg, const Migration &migration, int version,
                   std::chrono::milliseconds timeout) {
  for (std::size_t i = 0; i < migration.count; ++i)
    if (!ok(execute(pg, migration.statements[i], Clock::now() + timeout), PGRES_COMMAND_OK))
      return fail(ErrKind::Unavailable, message(pg));
  std::string record = "INSERT INTO schema_version (version) VALUES (" + std::to_string(version) +
                       ") ON CONFLICT (one) DO UPDATE SET version = excluded.version";
  if (!ok(execute(pg, record.c_str(), Clock::now() + timeout), PGRES_COMMAND_OK))
    return fail(ErrKind::Unavailable, message(pg));
  return {};
}

// One transaction under the migration lock: the version read and, below
// this build's, the next migration with the version it makes. The version
// now; on failure the database is left as it was before the step.
Result<int> migrateOnce(PGconn *pg, std::chrono::milliseconds timeout) {
  if (!ok(execute(pg, "BEGIN", Clock::now() + timeout), PGRES_COMMAND_OK))
    return fail(ErrKind::Unavailable, message(pg));
  Result<int> version = recordedVersion(pg, timeout);
  Err step = version.failed()           ? version.err()
             : *version > schemaVersion ? fail(newerSchemaReason(*version))
             : *version == schemaVersion
                 ? Err()
                 : applyMigration(pg, migrations[*version], *version + 1, timeout);
  if (!step.failed() && !ok(execute(pg, "COMMIT", Clock::now() + timeout), PGRES_COMMAND_OK))
    step = fail(ErrKind::Unavailable, message(pg));
  if (step.failed()) {
    (void)execute(pg, "ROLLBACK", Clock::now() + timeout);
    return step;
  }
  return *version < schemaVersion ? *version + 1 : *version;
}

// Brings the database to this build's schema, or refuses a newer one, and
// proves it can be written, so that a database that cannot be written
// fails at the start, not at each upload.
Err prepareDatabase(const std::string &uri, std::chrono::milliseconds timeout) {
  Result<PgConnection> connection = connect(uri, timeout);
  if (connection.failed())
    return connection.err();
  PGconn *pg = connection->get();
  for (Result<int> version = 0; *version < schemaVersion;)
    if ((version = migrateOnce(pg, timeout)).failed())
      return version.err();
  Rows probe(execute(pg,
                     "BEGIN; INSERT INTO scans VALUES ('', '', 0, NULL)"
                     " ON CONFLICT (id) DO NOTHING; ROLLBACK",
                     Clock::now() + timeout));
  return ok(probe, PGRES_COMMAND_OK) ? Err()
                                     : fail(ErrKind::Unavailable, "cannot write: " + message(pg));
}

class PostgresConnection : public DbConnection {
public:
  // Connects with every statement prepared.
  static Result<std::unique_ptr<DbConnection>> open(const std::string &uri,
                                                    std::chrono::milliseconds timeout) {
    Result<PgConnection> connection = connect(uri, timeout);
    if (connection.failed())
      return connection.err();
    PGconn *pg = connection->get();
    for (const auto &statement : statements)
      if (!PQsendPrepare(pg, statement.name, statement.sql, 0, nullptr) ||
          !ok(finish(pg, Clock::now() + timeout), PGRES_COMMAND_OK))
        return fail(ErrKind::Unavailable, message(pg));
    return std::unique_ptr<DbConnection>(new PostgresConnection(std::move(*connection), timeout));
  }

  bool usable() const override { return !lost_ && PQstatus(pg_.get()) == CONNECTION_OK; }

  Err begin() override { return command("BEGIN"); }
  Err commit() override { return command("COMMIT"); }
  void rollback() override { (void)command("ROLLBACK"); }

  Result<Insertion> insert(const std::string &id, const std::string &document,
                           std::int64_t storedAtSeconds, const std::string &profile) override {
    Rows inserted =
        run("insert", {id, document, std::to_string(storedAtSeconds), profile}, {0, 1, 0, 0});
    if (!ok(inserted, PGRES_COMMAND_OK))
      return failed();
    if (std::string_view(PQcmdTuples(inserted.get())) == "1")
      return Insertion::Stored;
    // Taken: by a retry of the same upload, or by other bytes.
    Result<Stored> stored = find(id);
    if (stored.failed())
      return stored.err();
    if (!*stored)
      return fail(ErrKind::Unavailable, "the scan was taken and is gone");
    return **stored == document ? Insertion::Retried : Insertion::Conflict;
  }

  Result<Removal> remove(const std::string &id, std::optional<DayCount> &counted) override {
    Rows removed = run("remove", {id}, {}, 0);
    if (!ok(removed, PGRES_TUPLES_OK))
      return failed();
    if (PQntuples(removed.get()) == 0)
      return Removal::Absent;
    if (!PQgetisnull(removed.get(), 0, 1))
      counted = DayCount{std::stoll(PQgetvalue(removed.get(), 0, 0)) / secondsPerDay,
                         PQgetvalue(removed.get(), 0, 1), 1};
    return Removal::Removed;
  }

  Err add(CountTable table, std::int64_t day, const std::string &key, std::int64_t scans) override {
    bool profiles = table == CountTable::Profiles;
    std::string dayText = std::to_string(day);
    if (!ok(run(profiles ? "addProfile" : "addFacet", {dayText, key, std::to_string(scans)}),
            PGRES_COMMAND_OK) ||
        (scans < 0 &&
         !ok(run(profiles ? "pruneProfile" : "pruneFacet", {dayText, key}), PGRES_COMMAND_OK)))
      return failed();
    return {};
  }

  // Every other instance's rollup writes wait until this transaction ends;
  // their reads go on.
  Result<std::string> judgedWith() override {
    if (Err err =
            command("LOCK TABLE audience, audience_facets, audience_judged IN EXCLUSIVE MODE");
        err.failed())
      return err;
    return facetsJudge();
  }

  Result<std::string> facetsJudge() override {
    Rows judged = run("judged", {}, {}, 0);
    if (!ok(judged, PGRES_TUPLES_OK))
      return failed();
    if (PQntuples(judged.get()) == 0)
      return std::string();
    return std::string(PQgetvalue(judged.get(), 0, 0));
  }

  Err forgetFacets(const std::string &fingerprint) override {
    if (Err err = command("DELETE FROM audience_facets; DELETE FROM audience_judged"); err.failed())
      return err;
    return ok(run("judge", {fingerprint}), PGRES_COMMAND_OK) ? Err() : Err(failed());
  }

  Result<DayCounts> read(CountTable table, std::int64_t fromDay, std::int64_t toDay) override {
    Rows rows = run(table == CountTable::Profiles ? "readProfiles" : "readFacets",
                    {std::to_string(fromDay), std::to_string(toDay)}, {}, 0);
    if (!ok(rows, PGRES_TUPLES_OK))
      return failed();
    DayCounts read;
    for (int row = 0; row < PQntuples(rows.get()); ++row)
      read.push_back({std::stoll(PQgetvalue(rows.get(), row, 0)), PQgetvalue(rows.get(), row, 1),
                      std::stoll(PQgetvalue(rows.get(), row, 2))});
    return read;
  }

  Result<std::string> audienceSecret(const std::string &candidate) override {
    if (!ok(run("keepSecret", {candidate}, {1}), PGRES_COMMAND_OK))
      return failed();
    Rows secret = run("secret", {});
    if (!ok(secret, PGRES_TUPLES_OK) || PQntuples(secret.get()) != 1)
      return failed();
    return std::string(PQgetvalue(secret.get(), 0, 0), PQgetlength(secret.get(), 0, 0));
  }

  Err forget(std::int64_t beforeSeconds) override {
    if (!ok(run("forget", {std::to_string(beforeSeconds)}), PGRES_COMMAND_OK))
      return failed();
    return {};
  }

  Result<DayTexts> releases(std::int64_t fromDay, std::int64_t toDay) override {
    Rows rows = run("releases", {std::to_string(fromDay), std::to_string(toDay)}, {}, 0);
    if (!ok(rows, PGRES_TUPLES_OK))
      return failed();
    DayTexts texts;
    for (int row = 0; row < PQntuples(rows.get()); ++row)
      texts.push_back(
          {std::stoll(PQgetvalue(rows.get(), row, 0)),
           std::string(PQgetvalue(rows.get(), row, 1), PQgetlength(rows.get(), row, 1))});
    return texts;
  }

  Result<std::string> keepRelease(std::int64_t day, const std::string &text) override {
    std::string dayText = std::to_string(day);
    if (!ok(run("keepRelease", {dayText, text}), PGRES_COMMAND_OK))
      return failed();
    Rows kept = run("release", {dayText}, {}, 0);
    if (!ok(kept, PGRES_TUPLES_OK) || PQntuples(kept.get()) != 1)
      return failed();
    return std::string(PQgetvalue(kept.get(), 0, 0), PQgetlength(kept.get(), 0, 0));
  }

  Err replaceRelease(std::int64_t day, const std::string &text) override {
    if (!ok(run("replaceRelease", {std::to_string(day), text}), PGRES_COMMAND_OK))
      return failed();
    return {};
  }

  Result<Stored> find(const std::string &id) override {
    Rows found = run("find", {id});
    if (!ok(found, PGRES_TUPLES_OK))
      return failed();
    if (PQntuples(found.get()) == 0)
      return Stored();
    return Stored(std::string(PQgetvalue(found.get(), 0, 0), PQgetlength(found.get(), 0, 0)));
  }

  Err ping() override {
    if (!ok(run("ping", {}), PGRES_TUPLES_OK))
      return failed();
    return {};
  }

private:
  PostgresConnection(PgConnection pg, std::chrono::milliseconds timeout)
      : pg_(std::move(pg)), timeout_(timeout) {}

  // What went wrong: the engine's word, or that its time ran out.
  Failure failed() const {
    if (lost_ && PQstatus(pg_.get()) == CONNECTION_OK)
      return fail(ErrKind::Unavailable,
                  "the database did not answer within " + std::to_string(timeout_.count()) + " ms");
    return fail(ErrKind::Unavailable, message(pg_.get()));
  }

  // A result; none with the connection given up when the database did not
  // answer in time: what it was doing then is unknown, so it is not reused.
  Rows answered(Rows rows) {
    if (!rows)
      lost_ = true;
    return rows;
  }

  Err command(const char *sql) {
    return ok(answered(execute(pg_.get(), sql, Clock::now() + timeout_)), PGRES_COMMAND_OK)
               ? Err()
               : Err(failed());
  }

  // Runs a prepared statement with text parameters, except those marked
  // binary (1) in `formats`; the rows come back binary, or as text with
  // `resultFormat` 0.
  Rows run(const char *name, const std::vector<std::string> &values, std::vector<int> formats = {},
           int resultFormat = 1) {
    std::vector<const char *> pointers;
    std::vector<int> lengths;
    for (const std::string &value : values) {
      pointers.push_back(value.data());
      lengths.push_back(int(value.size()));
    }
    formats.resize(values.size(), 0);
    if (!PQsendQueryPrepared(pg_.get(), name, int(values.size()), pointers.data(), lengths.data(),
                             formats.data(), resultFormat))
      return answered(nullptr);
    return answered(finish(pg_.get(), Clock::now() + timeout_));
  }

  PgConnection pg_;
  std::chrono::milliseconds timeout_;
  bool lost_ = false; // a call got no result in time
};

} // namespace

bool isPostgresUri(const std::string &database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

Result<std::unique_ptr<Storage>> openPostgresStorage(const std::string &uri, Pace pace,
                                                     std::chrono::milliseconds timeout) {
  if (Err err = prepareDatabase(uri, timeout); err.failed())
    return err;
  // A lost connection is opened anew for the next job; the job that found
  // it lost is answered as a failure, never guessed at.
  return threadedStorage([uri, timeout](Role) { return PostgresConnection::open(uri, timeout); },
                         Threads{2, 2, 512}, std::move(pace));
}
