#include "sqlite_storage.h"

#include "job_queue.h"

#include <sqlite3.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int busyTimeoutMs = 5000;
constexpr std::size_t maxBatch = 512; // uploads in one transaction at the most

// A connection, closed on destruction.
struct Connection {
  sqlite3 *db = nullptr;
  ~Connection() { sqlite3_close(db); }
  std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

// A prepared statement, finalised on destruction and reset after each use.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) {
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  explicit operator bool() const { return statement_ != nullptr; }

  Statement &bind(int index, const std::string &text) {
    sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement &bindBlob(int index, const std::string &bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), int(bytes.size()), SQLITE_STATIC);
    return *this;
  }
  Statement &bind(int index, sqlite3_int64 number) {
    sqlite3_bind_int64(statement_, index, number);
    return *this;
  }
  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(statement_); }
  std::string blob(int column) const {
    auto data = static_cast<const char *>(sqlite3_column_blob(statement_, column));
    return std::string(data ? data : "", sqlite3_column_bytes(statement_, column));
  }
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

private:
  sqlite3_stmt *statement_ = nullptr;
};

sqlite3_int64 secondsSinceEpoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

bool exec(Connection &connection, const char *sql, std::string &problem) {
  char *message = nullptr;
  if (sqlite3_exec(connection.db, sql, nullptr, nullptr, &message) == SQLITE_OK)
    return true;
  problem = message ? message : connection.error();
  sqlite3_free(message);
  return false;
}

bool open(Connection &connection, const std::string &path, int flags, std::string &problem) {
  if (sqlite3_open_v2(path.c_str(), &connection.db, flags, nullptr) != SQLITE_OK) {
    problem = connection.error();
    return false;
  }
  sqlite3_busy_timeout(connection.db, busyTimeoutMs);
  return true;
}

class SqliteStorage : public Storage {
public:
  bool open(const std::string &path, std::string &problem) {
    if (!::open(writer_, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, problem) ||
        !exec(writer_, "PRAGMA journal_mode=WAL", problem) ||
        !exec(writer_, "PRAGMA synchronous=FULL", problem) ||
        !exec(writer_,
              "CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY, document BLOB NOT NULL,"
              " stored_at INTEGER NOT NULL)",
              problem) ||
        !exec(writer_, "CREATE INDEX IF NOT EXISTS scans_stored_at ON scans (stored_at)", problem))
      return false;
    // A database that cannot be written must fail now, not at each upload.
    if (!exec(writer_,
              "BEGIN IMMEDIATE; INSERT INTO scans VALUES ('', x'', 0) ON CONFLICT DO NOTHING;"
              " ROLLBACK",
              problem)) {
      problem = "cannot write: " + problem;
      return false;
    }
    if (!::open(reader_, path, SQLITE_OPEN_READONLY, problem))
      return false;
    insert_ = std::make_unique<Statement>(
        writer_.db, "INSERT INTO scans VALUES (?, ?, ?) ON CONFLICT (id) DO NOTHING");
    existing_ = std::make_unique<Statement>(writer_.db, "SELECT document FROM scans WHERE id = ?");
    delete_ = std::make_unique<Statement>(writer_.db, "DELETE FROM scans WHERE id = ?");
    forget_ = std::make_unique<Statement>(writer_.db, "DELETE FROM scans WHERE stored_at < ?");
    find_ = std::make_unique<Statement>(reader_.db, "SELECT document FROM scans WHERE id = ?");
    ping_ = std::make_unique<Statement>(reader_.db, "SELECT count(*) FROM sqlite_master");
    for (auto *statement : {&insert_, &existing_, &delete_, &forget_, &find_, &ping_})
      if (!**statement) {
        problem = writer_.error();
        return false;
      }
    thread_ = std::thread([this] { write(); });
    return true;
  }

  ~SqliteStorage() override {
    jobs_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  void insert(std::string id, std::string document,
              std::function<void(StoreResult)> done) override {
    queue({Job::Insert, std::move(id), std::move(document), 0, std::move(done), {}});
  }

  void remove(std::string id, std::function<void(StoreResult)> done) override {
    queue({Job::Remove, std::move(id), {}, 0, std::move(done), {}});
  }

  void forgetBefore(std::chrono::system_clock::time_point cutoff) override {
    queue({Job::Forget, {}, {}, secondsSinceEpoch(cutoff), [](StoreResult) {}, {}});
  }

  // Reads are quick point lookups on a connection of their own (WAL lets
  // them run beside the writer): answered at once.
  void find(std::string id, std::function<void(Found)> done) override {
    Found found;
    {
      std::lock_guard lock(readerMutex_);
      Statement &find = *find_;
      find.bind(1, id);
      int step = find.step();
      if (step == SQLITE_ROW)
        found.document = find.blob(0);
      else if (step != SQLITE_DONE)
        found.problem = reader_.error();
      find.reset();
    }
    done(std::move(found));
  }

  void settle() override { jobs_.settle(); }

  void healthy(std::function<void(bool)> done) override {
    bool answered;
    {
      std::lock_guard lock(readerMutex_);
      answered = ping_->step() == SQLITE_ROW;
      ping_->reset();
    }
    done(answered);
  }

private:
  struct Job {
    enum Kind { Insert, Remove, Forget } kind;
    std::string id;
    std::string document;
    sqlite3_int64 cutoff;
    std::function<void(StoreResult)> done;
    StoreResult result;
  };

  void queue(Job job) { jobs_.push(std::move(job)); }

  // The writer: takes what is waiting, runs it in one transaction, and
  // answers each job only after the commit returned.
  void write() {
    for (;;) {
      std::vector<Job> batch = jobs_.take(maxBatch);
      if (batch.empty())
        return;
      commit(batch);
      for (Job &job : batch)
        job.done(std::move(job.result));
      jobs_.finished(batch.size());
    }
  }

  void commit(std::vector<Job> &batch) {
    std::string problem;
    bool ok = exec(writer_, "BEGIN IMMEDIATE", problem);
    for (Job &job : batch) {
      if (!ok)
        break;
      ok = run(job, problem);
    }
    if (ok && !exec(writer_, "COMMIT", problem))
      ok = false;
    if (!ok) {
      std::string ignored;
      exec(writer_, "ROLLBACK", ignored);
      for (Job &job : batch)
        job.result = {Stored::Failed, problem};
    }
  }

  bool run(Job &job, std::string &problem) {
    switch (job.kind) {
    case Job::Insert: {
      Statement &insert = *insert_;
      insert.bind(1, job.id).bindBlob(2, job.document).bind(3, secondsSinceEpoch(now()));
      int step = insert.step();
      insert.reset();
      if (step != SQLITE_DONE)
        return fail(problem);
      if (sqlite3_changes(writer_.db) > 0) {
        job.result = {Stored::New, {}};
        return true;
      }
      Statement &existing = *existing_;
      existing.bind(1, job.id);
      step = existing.step();
      std::string stored = step == SQLITE_ROW ? existing.blob(0) : std::string();
      existing.reset();
      if (step != SQLITE_ROW)
        return fail(problem);
      job.result = {stored == job.document ? Stored::Same : Stored::Conflict, {}};
      return true;
    }
    case Job::Remove: {
      Statement &remove = *delete_;
      remove.bind(1, job.id);
      int step = remove.step();
      remove.reset();
      if (step != SQLITE_DONE)
        return fail(problem);
      job.result = {sqlite3_changes(writer_.db) > 0 ? Stored::New : Stored::Conflict, {}};
      return true;
    }
    case Job::Forget: {
      Statement &forget = *forget_;
      forget.bind(1, job.cutoff);
      int step = forget.step();
      forget.reset();
      if (step != SQLITE_DONE)
        return fail(problem);
      job.result = {Stored::New, {}};
      return true;
    }
    }
    return false;
  }

  bool fail(std::string &problem) {
    problem = writer_.error();
    return false;
  }

  static std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

  Connection writer_, reader_;
  std::unique_ptr<Statement> insert_, existing_, delete_, forget_, find_, ping_;
  std::mutex readerMutex_;
  JobQueue<Job> jobs_;
  std::thread thread_;
};

} // namespace

std::unique_ptr<Storage> openSqliteStorage(const std::string &path, std::string &problem) {
  auto storage = std::make_unique<SqliteStorage>();
  if (!storage->open(path, problem))
    return nullptr;
  return storage;
}
