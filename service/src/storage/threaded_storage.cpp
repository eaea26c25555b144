#include "threaded_storage.h"

#include "job_queue.h"
#include "log.h"
#include "metrics.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// What one batch adds to the rollup, summed per table, day and key. It is
// written after the batch's scans and in key order, so that two instances
// take the rollup's rows in the same order and never deadlock. `at`: when
// the batch is written, the time its scans are stored at, so that a scan
// counts on the day it commits, not the day it was queued (a day's figures
// are released a grace period after it ends, longer than any transaction).
struct Tallied {
  std::int64_t at = 0; // seconds since the epoch
  std::map<std::tuple<CountTable, std::int64_t, std::string>, std::int64_t> counts;
  std::string judge; // the rules this instance judges facets by
};

// One call to the storage: run on a storage thread, then answered.
class Job {
public:
  explicit Job(std::string key) : key(std::move(key)) {}
  virtual ~Job() = default;
  // Runs the call, adding what it counts to `tallied`.
  virtual Err run(DbConnection &connection, Tallied &tallied) = 0;
  // Answers with what run() found, or with `err` when the job, its batch or
  // the connection failed.
  virtual void answer(const Err &err) = 0;
  // Whether run() needs a connection to the database.
  virtual bool usesDatabase() const { return true; }

  const std::string key; // the scan it touches
};

Err errOf(const Err &err) { return err; }
template <class T> Err errOf(const Result<T> &result) { return result.err(); }

template <class Answer> class Call : public Job {
public:
  using Step = std::function<Answer(DbConnection &, Tallied &)>;
  Call(std::string key, Step step, std::function<void(Answer)> done)
      : Job(std::move(key)), step_(std::move(step)), done_(std::move(done)) {}

  Err run(DbConnection &connection, Tallied &tallied) override {
    answer_.emplace(step_(connection, tallied));
    return errOf(*answer_);
  }

  void answer(const Err &err) override { done_(err.failed() ? Answer(err) : std::move(*answer_)); }

private:
  Step step_;
  std::function<void(Answer)> done_;
  std::optional<Answer> answer_;
};

// Work that needs no database, done on a work class's thread: run() has
// nothing to do, the answer is the work.
class Work : public Job {
public:
  explicit Work(std::function<void(Err)> work) : Job(""), work_(std::move(work)) {}
  Err run(DbConnection &, Tallied &) override { return {}; }
  void answer(const Err &) override { work_({}); }
  bool usesDatabase() const override { return false; }

private:
  std::function<void(Err)> work_;
};

using Jobs = JobQueue<std::unique_ptr<Job>>;

std::int64_t seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Adds one scan of `profile` with its `facets` on `day` (-1 takes it back)
// to `tallied`.
void count(Tallied &tallied, std::int64_t day, const std::string &profile,
           std::vector<std::string> facets, std::int64_t scans) {
  tallied.counts[{CountTable::Profiles, day, profile}] += scans;
  for (std::string &facet : facets)
    tallied.counts[{CountTable::Facets, day, std::move(facet)}] += scans;
}

// Writes what a batch counted: the profiles, then the facets unless other
// rules judge them now. The judge is read after the profiles are written,
// when this transaction holds what a recount elsewhere must wait for, so
// that it reads the judge as that recount left it.
Err writeTallied(DbConnection &connection, const Tallied &tallied) {
  std::optional<bool> ownJudge;
  for (const auto &[key, scans] : tallied.counts) {
    if (scans == 0)
      continue;
    if (std::get<0>(key) == CountTable::Facets && !ownJudge) {
      Result<std::string> judge = connection.facetsJudge();
      if (judge.failed())
        return judge.err();
      ownJudge = *judge == tallied.judge;
    }
    if (std::get<0>(key) == CountTable::Facets && !*ownJudge)
      continue;
    if (Err err = connection.add(std::get<0>(key), std::get<1>(key), std::get<2>(key), scans);
        err.failed())
      return err;
  }
  return {};
}

// Counts the facets anew from the profiles unless they were counted under
// `fingerprint`.
Err recountFacets(DbConnection &connection, const std::string &fingerprint,
                  const FacetsOf &facetsOf, Tallied &tallied) {
  Result<std::string> counted = connection.judgedWith();
  if (counted.failed())
    return counted.err();
  if (*counted == fingerprint)
    return {};
  Result<DayCounts> profiles =
      connection.read(CountTable::Profiles, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
  if (profiles.failed())
    return profiles.err();
  if (Err err = connection.forgetFacets(fingerprint); err.failed())
    return err;
  for (const DayCount &row : *profiles)
    for (std::string &facet : facetsOf(row.key))
      tallied.counts[{CountTable::Facets, row.day, std::move(facet)}] += row.scans;
  if (!profiles->empty())
    logFailure("storage", "the audience facets were judged anew from " +
                              std::to_string(profiles->size()) + " profiles");
  return {};
}

// Runs `steps` in one transaction; any failure rolls all of it back.
template <class Steps> Err transaction(DbConnection &connection, Steps steps) {
  Err err = connection.begin();
  if (!err.failed())
    err = steps();
  if (!err.failed())
    err = connection.commit();
  if (err.failed())
    connection.rollback();
  return err;
}

class ThreadedStorage : public Storage {
public:
  ThreadedStorage(Connect connect, Threads threads, Pace pace)
      : connect_(std::move(connect)), pace_(std::move(pace)) {
    for (int i = 0; i < threads.writers; ++i)
      threads_.emplace_back([this, batch = threads.batch] { write(batch); });
    for (int i = 0; i < threads.readers; ++i)
      threads_.emplace_back([this] { read(reads_); });
    // Work classes that never wait for each other: the audience's long
    // reads, and the health check's ping, each on a thread of its own.
    threads_.emplace_back([this] {
      // Releasing a year of audience figures is seconds of work: the
      // scheduler gives uploads and reads the processor first.
      setpriority(PRIO_PROCESS, pid_t(gettid()), audienceNice);
      read(audienceReads_);
    });
    threads_.emplace_back([this] { read(checks_); });
  }

  ~ThreadedStorage() override {
    writes_.stop();
    reads_.stop();
    audienceReads_.stop();
    checks_.stop();
    for (std::thread &thread : threads_)
      thread.join();
  }

  void insert(std::string id, std::string document, Counted counted,
              std::function<void(Result<Insertion>)> done) override {
    writes_.push(std::make_unique<Call<Result<Insertion>>>(
        id,
        [id, document = std::move(document),
         counted = std::move(counted)](DbConnection &connection, Tallied &tallied) mutable {
          Result<Insertion> inserted = connection.insert(id, document, tallied.at, counted.profile);
          if (!inserted.failed() && *inserted == Insertion::Stored)
            count(tallied, tallied.at / secondsPerDay, counted.profile, std::move(counted.facets),
                  1);
          return inserted;
        },
        std::move(done)));
  }

  void remove(std::string id, FacetsOf facetsOf,
              std::function<void(Result<Removal>)> done) override {
    writes_.push(std::make_unique<Call<Result<Removal>>>(
        id,
        [id, facetsOf = std::move(facetsOf)](DbConnection &connection, Tallied &tallied) {
          std::optional<DayCount> counted;
          Result<Removal> removed = connection.remove(id, counted);
          if (!removed.failed() && *removed == Removal::Removed && counted)
            count(tallied, counted->day, counted->key, facetsOf(counted->key), -1);
          return removed;
        },
        std::move(done)));
  }

  void releases(std::int64_t fromDay, std::int64_t toDay,
                std::function<void(Result<DayTexts>)> done) override {
    if (audienceFull(done))
      return;
    audienceReads_.push(std::make_unique<Call<Result<DayTexts>>>(
        "",
        [fromDay, toDay](DbConnection &connection, Tallied &) {
          return connection.releases(fromDay, toDay);
        },
        std::move(done)));
  }

  void keepReleases(DayTexts texts, std::function<void(Result<DayTexts>)> done) override {
    writes_.push(std::make_unique<Call<Result<DayTexts>>>(
        "",
        [texts = std::move(texts)](DbConnection &connection, Tallied &) -> Result<DayTexts> {
          DayTexts kept;
          for (const DayText &text : texts) {
            Result<std::string> stored = connection.keepRelease(text.day, text.text);
            if (stored.failed())
              return stored.err();
            kept.push_back({text.day, std::move(*stored)});
          }
          return kept;
        },
        std::move(done)));
  }

  void replaceRelease(DayText text, std::function<void(Err)> done) override {
    writes_.push(std::make_unique<Call<Err>>(
        "",
        [text = std::move(text)](DbConnection &connection, Tallied &) {
          return connection.replaceRelease(text.day, text.text);
        },
        std::move(done)));
  }

  void rollups(std::int64_t fromDay, std::int64_t toDay,
               std::function<void(Result<Rollups>)> done) override {
    if (audienceFull(done))
      return;
    audienceReads_.push(std::make_unique<Call<Result<Rollups>>>(
        "",
        [fromDay, toDay](DbConnection &connection, Tallied &) -> Result<Rollups> {
          Result<DayCounts> profiles = connection.read(CountTable::Profiles, fromDay, toDay);
          if (profiles.failed())
            return profiles.err();
          Result<DayCounts> facets = connection.read(CountTable::Facets, fromDay, toDay);
          if (facets.failed())
            return facets.err();
          Result<std::string> judge = connection.facetsJudge();
          if (judge.failed())
            return judge.err();
          return Rollups{std::move(*profiles), std::move(*facets), std::move(*judge)};
        },
        std::move(done)));
  }

  void recount(std::string fingerprint, FacetsOf facetsOf, std::function<void(Err)> done) override {
    {
      std::lock_guard lock(judgeMutex_);
      judge_ = fingerprint;
    }
    writes_.push(std::make_unique<Call<Err>>(
        "",
        [fingerprint = std::move(fingerprint),
         facetsOf = std::move(facetsOf)](DbConnection &connection, Tallied &tallied) {
          return recountFacets(connection, fingerprint, facetsOf, tallied);
        },
        std::move(done)));
  }

  void keepSecret(std::string candidate, std::function<void(Result<std::string>)> done) override {
    writes_.push(std::make_unique<Call<Result<std::string>>>(
        "",
        [candidate = std::move(candidate)](DbConnection &connection, Tallied &) {
          return connection.audienceSecret(candidate);
        },
        std::move(done)));
  }

  void forgetBefore(std::chrono::system_clock::time_point cutoff) override {
    writes_.push(std::make_unique<Call<Err>>(
        "",
        [before = seconds(cutoff)](DbConnection &connection, Tallied &) {
          return connection.forget(before);
        },
        [](Err err) {
          if (err.failed())
            logFailure("storage", "retention: " + err.reason());
        }));
  }

  void find(std::string id, std::function<void(Result<Stored>)> done) override {
    reads_.push(std::make_unique<Call<Result<Stored>>>(
        id, [id](DbConnection &connection, Tallied &) { return connection.find(id); },
        std::move(done)));
  }

  void counts(CountTable table, std::int64_t fromDay, std::int64_t toDay,
              std::function<void(Result<DayCounts>)> done) override {
    if (audienceFull(done))
      return;
    audienceReads_.push(std::make_unique<Call<Result<DayCounts>>>(
        "",
        [table, fromDay, toDay](DbConnection &connection, Tallied &) {
          return connection.read(table, fromDay, toDay);
        },
        std::move(done)));
  }

  void check(std::function<void(Err)> done) override {
    // On a thread of its own: a health check never waits behind reads.
    checks_.push(std::make_unique<Call<Err>>(
        "",
        [this](DbConnection &connection, Tallied &) {
          if (Err err = connection.ping(); err.failed())
            return err;
          return writesFailing();
        },
        std::move(done)));
  }

  void audienceWork(std::function<void(Err)> work) override {
    if (audienceFull(work))
      return;
    audienceReads_.push(std::make_unique<Work>(std::move(work)));
  }

  void settle() override { pending_.settle(); }

private:
  // Tells the queue that the answered `jobs` are done, once they are gone:
  // an answer's callback may hold the last reference to an HTTP session,
  // and settle() lets the server tear its loops down, so nothing of a job
  // may outlive it.
  static void finish(Jobs &queue, std::vector<std::unique_ptr<Job>> &jobs) {
    std::size_t count = jobs.size();
    jobs.clear();
    queue.finished(count);
  }

  // A connection that ran out of time may still hold its transaction's
  // locks on the server: it is closed at once, not at the thread's next job.
  static void dropIfLost(std::unique_ptr<DbConnection> &connection) {
    if (connection && !connection->usable())
      connection.reset();
  }

  // A usable connection in `connection`, or why none can be opened.
  Err reconnect(std::unique_ptr<DbConnection> &connection, Role role) {
    if (connection && connection->usable())
      return {};
    connection.reset();
    Result<std::unique_ptr<DbConnection>> opened = connect_(role);
    if (opened.failed())
      return opened.err();
    connection = std::move(*opened);
    return {};
  }

  void write(std::size_t most) {
    std::unique_ptr<DbConnection> connection;
    for (;;) {
      std::vector<std::unique_ptr<Job>> batch = writes_.take(most, pace_.linger);
      if (batch.empty())
        return;
      // In the order of their keys, so that two instances writing the same
      // scans lock them in the same order and never deadlock.
      std::stable_sort(batch.begin(), batch.end(),
                       [](const auto &a, const auto &b) { return a->key < b->key; });
      Err err = reconnect(connection, Role::Writer);
      auto start = std::chrono::steady_clock::now();
      if (!err.failed())
        err = commit(*connection, batch, seconds(pace_.now()));
      metrics::storageCommitted(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          batch.size());
      wrote(err);
      for (auto &job : batch)
        job->answer(err);
      finish(writes_, batch);
      dropIfLost(connection);
    }
  }

  std::string judge() {
    std::lock_guard lock(judgeMutex_);
    return judge_;
  }

  // Runs the batch and what it counted in one transaction.
  Err commit(DbConnection &connection, std::vector<std::unique_ptr<Job>> &batch, std::int64_t at) {
    return transaction(connection, [&] {
      Tallied tallied{at, {}, judge()};
      for (auto &job : batch)
        if (Err err = job->run(connection, tallied); err.failed())
          return err;
      return writeTallied(connection, tallied);
    });
  }

  // The audience's reads waiting past this are refused at once: a crowd of
  // them must not queue for minutes behind each other.
  static constexpr std::size_t maxAudienceReads = 16;
  static constexpr int audienceNice = 10;

  // True, with `done` answered Unavailable, when the audience's calls
  // waiting are already as many as they may be.
  template <class Done> bool audienceFull(Done &done) {
    if (audienceReads_.pending() < maxAudienceReads)
      return false;
    done(fail(ErrKind::Unavailable, "too many audience reads are waiting"));
    return true;
  }

  void read(Jobs &queue) {
    std::unique_ptr<DbConnection> connection;
    for (;;) {
      std::vector<std::unique_ptr<Job>> taken = queue.take(1);
      if (taken.empty())
        return;
      Job &job = *taken.front();
      Err err;
      Tallied unused;
      if (job.usesDatabase() && !(err = reconnect(connection, Role::Reader)).failed())
        (void)job.run(*connection, unused);
      job.answer(err);
      finish(queue, taken);
      dropIfLost(connection);
    }
  }

  // What the last write transaction did; a failure counts until a write
  // succeeds, or for a minute without writes (so that an idle instance is
  // tried again).
  void wrote(const Err &err) {
    std::lock_guard lock(healthMutex_);
    lastWriteFailure_ = err.failed() ? std::optional(err.reason()) : std::nullopt;
    lastWriteAt_ = std::chrono::steady_clock::now();
    metrics::storageWritesFailing(err.failed());
  }

  Err writesFailing() {
    std::lock_guard lock(healthMutex_);
    if (lastWriteFailure_ && std::chrono::steady_clock::now() - lastWriteAt_ < writeFailureCounts)
      return fail(ErrKind::WritesFail, "writes fail: " + *lastWriteFailure_);
    return {};
  }

  static constexpr std::chrono::minutes writeFailureCounts{1};

  Connect connect_;
  Pace pace_;
  std::mutex healthMutex_, judgeMutex_;
  std::string judge_; // the rules this instance's facets are judged by (recount)
  std::optional<std::string> lastWriteFailure_;
  std::chrono::steady_clock::time_point lastWriteAt_;
  Pending pending_; // before the queues, which count on it
  Jobs writes_{pending_}, reads_{pending_}, audienceReads_{pending_}, checks_{pending_};
  std::vector<std::thread> threads_;
};

} // namespace

Result<std::unique_ptr<Storage>> threadedStorage(Connect connect, Threads threads, Pace pace) {
  // A database that cannot be reached fails the start, not the first upload.
  Result<std::unique_ptr<DbConnection>> connection = connect(Role::Writer);
  if (connection.failed())
    return connection.err();
  return std::unique_ptr<Storage>(
      std::make_unique<ThreadedStorage>(std::move(connect), threads, std::move(pace)));
}
