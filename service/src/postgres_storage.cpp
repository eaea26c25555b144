#include "postgres_storage.h"

#include "threaded_storage.h"

#include <libpq-fe.h>

#include <vector>

namespace {

struct ConnectionCloser {
  void operator()(PGconn *connection) const { PQfinish(connection); }
};
using Session = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
  void operator()(PGresult *result) const { PQclear(result); }
};
using Rows = std::unique_ptr<PGresult, ResultClearer>;

// Plain SQL that PostgreSQL-compatible distributed engines run too.
const char *const createTables[] = {
    "CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY, document BYTEA NOT NULL,"
    " stored_at BIGINT NOT NULL)",
    // Databases from before the rollup: their scans were never counted.
    "ALTER TABLE scans ADD COLUMN IF NOT EXISTS profile TEXT",
    "CREATE TABLE IF NOT EXISTS audience (day BIGINT NOT NULL, profile TEXT NOT NULL,"
    " scans BIGINT NOT NULL, PRIMARY KEY (day, profile))",
    "CREATE TABLE IF NOT EXISTS audience_facets (day BIGINT NOT NULL, facet TEXT NOT NULL,"
    " scans BIGINT NOT NULL, PRIMARY KEY (day, facet))",
    "CREATE TABLE IF NOT EXISTS audience_judged (fingerprint TEXT NOT NULL)"};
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
    {"forget", "DELETE FROM scans WHERE stored_at < $1"},
    {"ping", "SELECT 1"},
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

Session connect(const std::string &uri, std::string &problem) {
  Session session(PQconnectdb(uri.c_str()));
  if (PQstatus(session.get()) != CONNECTION_OK) {
    problem = message(session.get());
    return nullptr;
  }
  return session;
}

// Creates the table if missing and proves it can be written, so that a
// database that cannot be written fails at the start, not at each upload.
std::string prepareDatabase(const std::string &uri) {
  std::string problem;
  Session session = connect(uri, problem);
  if (!session)
    return problem;
  for (const char *sql : createTables)
    if (!ok(Rows(PQexec(session.get(), sql)), PGRES_COMMAND_OK))
      return message(session.get());
  Rows probe(PQexec(session.get(), "BEGIN; INSERT INTO scans VALUES ('', '', 0, NULL)"
                                   " ON CONFLICT (id) DO NOTHING; ROLLBACK"));
  return ok(probe, PGRES_COMMAND_OK) ? "" : "cannot write: " + message(session.get());
}

class PostgresConnection : public Connection {
public:
  // Connects with every statement prepared; check `problem` before use.
  PostgresConnection(const std::string &uri, std::string &problem)
      : session_(connect(uri, problem)) {
    if (!session_)
      return;
    for (const auto &statement : statements)
      if (!ok(Rows(PQprepare(session_.get(), statement.name, statement.sql, 0, nullptr)),
              PGRES_COMMAND_OK)) {
        problem = message(session_.get());
        return;
      }
  }

  bool usable() const override { return PQstatus(session_.get()) == CONNECTION_OK; }

  std::string begin() override { return command("BEGIN"); }
  std::string commit() override { return command("COMMIT"); }
  void rollback() override { command("ROLLBACK"); }

  Inserted insert(const std::string &id, const std::string &document, std::int64_t storedAtSeconds,
                  const std::string &profile) override {
    Rows inserted =
        run("insert", {id, document, std::to_string(storedAtSeconds), profile}, {0, 1, 0, 0});
    if (!ok(inserted, PGRES_COMMAND_OK))
      return {Insertion::Failed, message(session_.get())};
    if (std::string_view(PQcmdTuples(inserted.get())) == "1")
      return {Insertion::Stored, {}};
    // Taken: by a retry of the same upload, or by other bytes.
    Found stored = find(id);
    if (stored.outcome != Lookup::Found)
      return {Insertion::Failed, stored.problem};
    return {stored.document == document ? Insertion::Retried : Insertion::Conflict, {}};
  }

  Removed remove(const std::string &id, std::optional<RollupRow> &counted) override {
    Rows removed = run("remove", {id}, {}, 0);
    if (!ok(removed, PGRES_TUPLES_OK))
      return {Removal::Failed, message(session_.get())};
    if (PQntuples(removed.get()) == 0)
      return {Removal::Absent, {}};
    if (!PQgetisnull(removed.get(), 0, 1))
      counted = RollupRow{std::stoll(PQgetvalue(removed.get(), 0, 0)) / secondsPerDay,
                          PQgetvalue(removed.get(), 0, 1), 1};
    return {Removal::Removed, {}};
  }

  std::string add(Tally tally, std::int64_t day, const std::string &key,
                  std::int64_t scans) override {
    bool profiles = tally == Tally::Profiles;
    std::string dayText = std::to_string(day);
    if (!ok(run(profiles ? "addProfile" : "addFacet", {dayText, key, std::to_string(scans)}),
            PGRES_COMMAND_OK) ||
        (scans < 0 &&
         !ok(run(profiles ? "pruneProfile" : "pruneFacet", {dayText, key}), PGRES_COMMAND_OK)))
      return message(session_.get());
    return "";
  }

  // Every other instance's rollup writes wait until this transaction ends;
  // their reads go on.
  Found judgedWith() override {
    if (std::string problem =
            command("LOCK TABLE audience, audience_facets, audience_judged IN EXCLUSIVE MODE");
        !problem.empty())
      return {Lookup::Failed, {}, problem};
    Rows judged = run("judged", {}, {}, 0);
    if (!ok(judged, PGRES_TUPLES_OK))
      return {Lookup::Failed, {}, message(session_.get())};
    if (PQntuples(judged.get()) == 0)
      return {Lookup::Absent, {}, {}};
    return {Lookup::Found, PQgetvalue(judged.get(), 0, 0), {}};
  }

  std::string forgetFacets(const std::string &fingerprint) override {
    if (std::string problem = command("DELETE FROM audience_facets; DELETE FROM audience_judged");
        !problem.empty())
      return problem;
    return ok(run("judge", {fingerprint}), PGRES_COMMAND_OK) ? "" : message(session_.get());
  }

  Rollup read(Tally tally, std::int64_t fromDay, std::int64_t toDay) override {
    Rows rows = run(tally == Tally::Profiles ? "readProfiles" : "readFacets",
                    {std::to_string(fromDay), std::to_string(toDay)}, {}, 0);
    if (!ok(rows, PGRES_TUPLES_OK))
      return {Reading::Failed, {}, message(session_.get())};
    Rollup rollup{Reading::Read, {}, {}};
    for (int row = 0; row < PQntuples(rows.get()); ++row)
      rollup.rows.push_back({std::stoll(PQgetvalue(rows.get(), row, 0)),
                             PQgetvalue(rows.get(), row, 1),
                             std::stoll(PQgetvalue(rows.get(), row, 2))});
    return rollup;
  }

  Forgotten forget(std::int64_t beforeSeconds) override {
    if (!ok(run("forget", {std::to_string(beforeSeconds)}), PGRES_COMMAND_OK))
      return {Forgetting::Failed, message(session_.get())};
    return {Forgetting::Done, {}};
  }

  Found find(const std::string &id) override {
    Rows found = run("find", {id});
    if (!ok(found, PGRES_TUPLES_OK))
      return {Lookup::Failed, {}, message(session_.get())};
    if (PQntuples(found.get()) == 0)
      return {Lookup::Absent, {}, {}};
    return {Lookup::Found,
            std::string(PQgetvalue(found.get(), 0, 0), PQgetlength(found.get(), 0, 0)),
            {}};
  }

  Result<Health> ping() override {
    if (!ok(run("ping", {}), PGRES_TUPLES_OK))
      return {Health::Failed, message(session_.get())};
    return {Health::Answers, {}};
  }

private:
  std::string command(const char *sql) {
    return ok(Rows(PQexec(session_.get(), sql)), PGRES_COMMAND_OK) ? "" : message(session_.get());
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
    return Rows(PQexecPrepared(session_.get(), name, int(values.size()), pointers.data(),
                               lengths.data(), formats.data(), resultFormat));
  }

  Session session_;
};

} // namespace

bool isPostgresUri(const std::string &database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> openPostgresStorage(const std::string &uri, RollupRules rules,
                                             std::string &problem) {
  if (problem = prepareDatabase(uri); !problem.empty())
    return nullptr;
  // A lost connection is opened anew for the next job; the job that found
  // it lost is answered as a failure, never guessed at.
  return threadedStorage(
      [uri](Role, std::string &problem) -> std::unique_ptr<Connection> {
        auto connection = std::make_unique<PostgresConnection>(uri, problem);
        return problem.empty() ? std::move(connection) : nullptr;
      },
      Threads{2, 2, 512}, std::move(rules), problem);
}
