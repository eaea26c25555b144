#include "postgres_storage.h"

#include "job_queue.h"

#include <libpq-fe.h>

#include <thread>
#include <vector>

namespace {

constexpr int poolSize = 4; // connections, each with its own worker

struct ConnectionCloser {
  void operator()(PGconn *connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
  void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Plain SQL that PostgreSQL-compatible distributed engines run too.
const char *const createTable = "CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY,"
                                " document BYTEA NOT NULL, stored_at BIGINT NOT NULL)";
const struct {
  const char *name;
  const char *sql;
} statements[] = {
    {"insert", "INSERT INTO scans (id, document, stored_at) VALUES ($1, $2, $3)"
               " ON CONFLICT (id) DO NOTHING"},
    {"find", "SELECT document FROM scans WHERE id = $1"},
    {"remove", "DELETE FROM scans WHERE id = $1"},
    {"forget", "DELETE FROM scans WHERE stored_at < $1"},
    {"ping", "SELECT 1"},
};

std::string message(PGconn *connection) {
  std::string text = PQerrorMessage(connection);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool ok(const Result &result, ExecStatusType wanted) {
  return result && PQresultStatus(result.get()) == wanted;
}

// Opens a connection with every statement prepared; none with `problem`.
Connection connect(const std::string &uri, std::string &problem) {
  Connection connection(PQconnectdb(uri.c_str()));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    problem = message(connection.get());
    return nullptr;
  }
  for (const auto &statement : statements) {
    Result prepared(PQprepare(connection.get(), statement.name, statement.sql, 0, nullptr));
    if (!ok(prepared, PGRES_COMMAND_OK)) {
      problem = message(connection.get());
      return nullptr;
    }
  }
  return connection;
}

// Runs a prepared statement; text parameters except those marked binary.
Result run(PGconn *connection, const char *name, std::vector<std::string> values,
           std::vector<int> formats = {}) {
  std::vector<const char *> pointers;
  std::vector<int> lengths;
  for (const std::string &value : values) {
    pointers.push_back(value.data());
    lengths.push_back(int(value.size()));
  }
  formats.resize(values.size(), 0);
  return Result(PQexecPrepared(connection, name, int(values.size()), pointers.data(),
                               lengths.data(), formats.data(), 1));
}

std::string seconds(std::chrono::system_clock::time_point time) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

class PostgresStorage : public Storage {
public:
  explicit PostgresStorage(std::string uri) : uri_(std::move(uri)) {}

  bool open(std::string &problem) {
    Connection connection(PQconnectdb(uri_.c_str()));
    if (PQstatus(connection.get()) != CONNECTION_OK) {
      problem = message(connection.get());
      return false;
    }
    Result created(PQexec(connection.get(), createTable));
    if (!ok(created, PGRES_COMMAND_OK)) {
      problem = message(connection.get());
      return false;
    }
    // A database that cannot be written must fail now, not at each upload.
    Result probe(PQexec(connection.get(), "BEGIN; INSERT INTO scans VALUES ('', '', 0)"
                                          " ON CONFLICT (id) DO NOTHING; ROLLBACK"));
    if (!ok(probe, PGRES_COMMAND_OK)) {
      problem = "cannot write: " + message(connection.get());
      return false;
    }
    for (int i = 0; i < poolSize; ++i)
      workers_.emplace_back([this] { work(); });
    return true;
  }

  ~PostgresStorage() override {
    jobs_.stop();
    for (std::thread &worker : workers_)
      worker.join();
  }

  void insert(std::string id, std::string document,
              std::function<void(StoreResult)> done) override {
    queue([id = std::move(id), document = std::move(document),
           done = std::move(done)](PGconn *connection, const std::string &problem) {
      if (!connection)
        return done({Stored::Failed, problem});
      Result inserted = run(connection, "insert",
                            {id, document, seconds(std::chrono::system_clock::now())}, {0, 1, 0});
      if (!ok(inserted, PGRES_COMMAND_OK))
        return done({Stored::Failed, message(connection)});
      if (std::string(PQcmdTuples(inserted.get())) == "1")
        return done({Stored::New, {}});
      // Taken: by a retry of the same upload, or by other bytes.
      Result stored = run(connection, "find", {id});
      if (!ok(stored, PGRES_TUPLES_OK) || PQntuples(stored.get()) != 1)
        return done({Stored::Failed, message(connection)});
      std::string_view bytes(PQgetvalue(stored.get(), 0, 0), PQgetlength(stored.get(), 0, 0));
      done({bytes == document ? Stored::Same : Stored::Conflict, {}});
    });
  }

  void remove(std::string id, std::function<void(StoreResult)> done) override {
    queue([id = std::move(id), done = std::move(done)](PGconn *connection,
                                                       const std::string &problem) {
      if (!connection)
        return done({Stored::Failed, problem});
      Result removed = run(connection, "remove", {id});
      if (!ok(removed, PGRES_COMMAND_OK))
        return done({Stored::Failed, message(connection)});
      done({std::string(PQcmdTuples(removed.get())) == "1" ? Stored::New : Stored::Conflict, {}});
    });
  }

  void find(std::string id, std::function<void(Found)> done) override {
    queue([id = std::move(id), done = std::move(done)](PGconn *connection,
                                                       const std::string &problem) {
      if (!connection)
        return done({std::nullopt, problem});
      Result found = run(connection, "find", {id});
      if (!ok(found, PGRES_TUPLES_OK))
        return done({std::nullopt, message(connection)});
      if (PQntuples(found.get()) == 0)
        return done({});
      done({std::string(PQgetvalue(found.get(), 0, 0), PQgetlength(found.get(), 0, 0)), {}});
    });
  }

  void healthy(std::function<void(bool)> done) override {
    queue([done = std::move(done)](PGconn *connection, const std::string &) {
      done(connection && ok(run(connection, "ping", {}), PGRES_TUPLES_OK));
    });
  }

  void forgetBefore(std::chrono::system_clock::time_point cutoff) override {
    queue([cutoff](PGconn *connection, const std::string &) {
      if (connection)
        run(connection, "forget", {seconds(cutoff)});
    });
  }

  void settle() override { jobs_.settle(); }

private:
  // A job gets the worker's connection, or none and why it could not be
  // opened.
  using Job = std::function<void(PGconn *, const std::string &)>;

  void queue(Job job) { jobs_.push(std::move(job)); }

  void work() {
    Connection connection;
    for (;;) {
      std::vector<Job> taken = jobs_.take(1);
      if (taken.empty())
        return;
      // A lost connection is opened anew for the next job; the job that
      // found it lost is answered as a failure, never guessed at.
      std::string problem;
      if (!connection || PQstatus(connection.get()) != CONNECTION_OK)
        connection = connect(uri_, problem);
      taken.front()(connection.get(), problem);
      jobs_.finished(1);
    }
  }

  std::string uri_;
  JobQueue<Job> jobs_;
  std::vector<std::thread> workers_;
};

} // namespace

bool isPostgresUri(const std::string &database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> openPostgresStorage(const std::string &uri, std::string &problem) {
  auto storage = std::make_unique<PostgresStorage>(uri);
  if (!storage->open(problem))
    return nullptr;
  return storage;
}
