#include "threaded_storage.h"

#include "handshakes.h"
#include "job_queue.h"
#include "metrics.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace {

// What one batch adds to the rollup, summed per table, day and key. It is
// written after the batch's scans and in key order, so that two instances
// take the rollup's rows in the same order and never deadlock.
using Tallied = std::map<std::tuple<Tally, std::int64_t, std::string>, std::int64_t>;

// One call to the storage: run on a storage thread, then answered.
class Job {
public:
  explicit Job(std::string key) : key(std::move(key)) {}
  virtual ~Job() = default;
  // Runs the call, adding what it counts to `tallied`; the engine's
  // problem, empty on success.
  virtual std::string run(Connection &connection, Tallied &tallied) = 0;
  // Answers with what run() found, or with `problem` when the job, its
  // batch or the connection failed.
  virtual void answer(const std::string &problem) = 0;

  const std::string key; // the scan it touches
};

template <class Answer> Answer failure(const std::string &problem) {
  Answer answer{};
  answer.outcome = decltype(answer.outcome)::Failed;
  answer.problem = problem;
  return answer;
}

template <class Answer> class Call : public Job {
public:
  using Step = std::function<Answer(Connection &, Tallied &)>;
  Call(std::string key, Step step, std::function<void(Answer)> done)
      : Job(std::move(key)), step_(std::move(step)), done_(std::move(done)) {}

  std::string run(Connection &connection, Tallied &tallied) override {
    answer_ = step_(connection, tallied);
    return answer_.outcome == decltype(answer_.outcome)::Failed ? answer_.problem : "";
  }

  void answer(const std::string &problem) override {
    done_(problem.empty() ? std::move(answer_) : failure<Answer>(problem));
  }

private:
  Step step_;
  std::function<void(Answer)> done_;
  Answer answer_{};
};

using Jobs = JobQueue<std::unique_ptr<Job>>;

std::int64_t seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Adds one scan of `profile` with its `facets` on `day` (-1 takes it back)
// to `tallied`.
void count(Tallied &tallied, std::int64_t day, const std::string &profile,
           std::vector<std::string> facets, std::int64_t scans) {
  tallied[{Tally::Profiles, day, profile}] += scans;
  for (std::string &facet : facets)
    tallied[{Tally::Facets, day, std::move(facet)}] += scans;
}

// Writes what a batch counted; the engine's problem, empty on success.
std::string writeTallied(Connection &connection, const Tallied &tallied) {
  for (const auto &[key, scans] : tallied)
    if (scans != 0)
      if (std::string problem =
              connection.add(std::get<0>(key), std::get<1>(key), std::get<2>(key), scans);
          !problem.empty())
        return problem;
  return "";
}

// Judges the facets anew from the profiles unless `rules` judged them.
std::string judgeFacets(Connection &connection, const RollupRules &rules) {
  Found judged = connection.judgedWith();
  if (judged.outcome == Lookup::Failed)
    return judged.problem;
  if (judged.document == rules.fingerprint)
    return "";
  Rollup profiles = connection.read(Tally::Profiles, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
  if (profiles.outcome == Reading::Failed)
    return profiles.problem;
  if (std::string problem = connection.forgetFacets(rules.fingerprint); !problem.empty())
    return problem;
  Tallied tallied;
  for (const RollupRow &row : profiles.rows)
    for (std::string &facet : rules.facets(row.key))
      tallied[{Tally::Facets, row.day, std::move(facet)}] += row.scans;
  if (!profiles.rows.empty())
    std::fprintf(stderr, "storage: the audience facets were judged anew from %zu profiles\n",
                 profiles.rows.size());
  return writeTallied(connection, tallied);
}

// Runs `steps` in one transaction; any failure rolls all of it back.
template <class Steps> std::string transaction(Connection &connection, Steps steps) {
  std::string problem = connection.begin();
  if (problem.empty())
    problem = steps();
  if (problem.empty())
    problem = connection.commit();
  if (!problem.empty())
    connection.rollback();
  return problem;
}

class ThreadedStorage : public Storage {
public:
  ThreadedStorage(Connect connect, Threads threads, RollupRules rules)
      : connect_(std::move(connect)), rules_(std::move(rules)) {
    for (int i = 0; i < threads.writers; ++i)
      threads_.emplace_back([this, batch = threads.batch] { write(batch); });
    for (int i = 0; i < threads.readers; ++i)
      threads_.emplace_back([this] { read(); });
  }

  ~ThreadedStorage() override {
    writes_.stop();
    reads_.stop();
    for (std::thread &thread : threads_)
      thread.join();
  }

  void insert(std::string id, std::string document, std::string profile,
              std::function<void(Inserted)> done) override {
    auto storedAt = seconds(std::chrono::system_clock::now());
    // Judged here, on the caller's thread: the writer is one thread, and
    // every upload waits for it.
    auto facets = rules_.facets(profile);
    writes_.push(std::make_unique<Call<Inserted>>(
        id,
        [id, document = std::move(document), profile = std::move(profile), storedAt,
         facets = std::move(facets)](Connection &connection, Tallied &tallied) mutable {
          Inserted inserted = connection.insert(id, document, storedAt, profile);
          if (inserted.outcome == Insertion::Stored)
            count(tallied, storedAt / secondsPerDay, profile, std::move(facets), 1);
          return inserted;
        },
        std::move(done)));
  }

  void remove(std::string id, std::function<void(Removed)> done) override {
    writes_.push(std::make_unique<Call<Removed>>(
        id,
        [this, id](Connection &connection, Tallied &tallied) {
          std::optional<RollupRow> counted;
          Removed removed = connection.remove(id, counted);
          if (removed.outcome == Removal::Removed && counted)
            count(tallied, counted->day, counted->key, rules_.facets(counted->key), -1);
          return removed;
        },
        std::move(done)));
  }

  void forgetBefore(std::chrono::system_clock::time_point cutoff) override {
    writes_.push(std::make_unique<Call<Forgotten>>(
        "",
        [before = seconds(cutoff)](Connection &connection, Tallied &) {
          return connection.forget(before);
        },
        [](Forgotten forgotten) {
          if (forgotten.outcome == Forgetting::Failed)
            std::fprintf(stderr, "storage: retention: %s\n", forgotten.problem.c_str());
        }));
  }

  void find(std::string id, std::function<void(Found)> done) override {
    reads_.push(std::make_unique<Call<Found>>(
        id, [id](Connection &connection, Tallied &) { return connection.find(id); },
        std::move(done)));
  }

  void rollup(std::int64_t fromDay, std::int64_t toDay, std::function<void(Rollup)> done) override {
    reads_.push(std::make_unique<Call<Rollup>>(
        "",
        [fromDay, toDay](Connection &connection, Tallied &) {
          return connection.read(Tally::Facets, fromDay, toDay);
        },
        std::move(done)));
  }

  void check(std::function<void(Result<Health>)> done) override {
    reads_.push(std::make_unique<Call<Result<Health>>>(
        "", [](Connection &connection, Tallied &) { return connection.ping(); }, std::move(done)));
  }

  void settle() override {
    writes_.settle();
    reads_.settle();
  }

private:
  // A usable connection in `connection`; the problem when none can be opened.
  std::string reconnect(std::unique_ptr<Connection> &connection, Role role) {
    std::string problem;
    if (!connection || !connection->usable())
      connection = connect_(role, problem);
    return problem;
  }

  // With many TLS handshakes under way, uploads are a few milliseconds
  // off: waiting that long lets one flush to disk serve them all where
  // each would pay for its own. With few, nothing is worth the wait.
  static std::chrono::milliseconds linger() {
    constexpr int many = 16;
    return handshakes::underWay >= many ? std::chrono::milliseconds(5)
                                        : std::chrono::milliseconds(0);
  }

  void write(std::size_t most) {
    std::unique_ptr<Connection> connection;
    for (;;) {
      std::vector<std::unique_ptr<Job>> batch = writes_.take(most, linger);
      if (batch.empty())
        return;
      // In the order of their keys, so that two instances writing the same
      // scans lock them in the same order and never deadlock.
      std::stable_sort(batch.begin(), batch.end(),
                       [](const auto &a, const auto &b) { return a->key < b->key; });
      std::string problem = reconnect(connection, Role::Writer);
      auto start = std::chrono::steady_clock::now();
      if (problem.empty())
        problem = commit(*connection, batch);
      metrics::storageCommitted(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          batch.size());
      for (auto &job : batch)
        job->answer(problem);
      writes_.finished(batch.size());
    }
  }

  // Runs the batch and what it counted in one transaction.
  static std::string commit(Connection &connection, std::vector<std::unique_ptr<Job>> &batch) {
    return transaction(connection, [&] {
      Tallied tallied;
      for (auto &job : batch)
        if (std::string problem = job->run(connection, tallied); !problem.empty())
          return problem;
      return writeTallied(connection, tallied);
    });
  }

  void read() {
    std::unique_ptr<Connection> connection;
    for (;;) {
      std::vector<std::unique_ptr<Job>> taken = reads_.take(1);
      if (taken.empty())
        return;
      std::string problem = reconnect(connection, Role::Reader);
      Tallied unused;
      if (problem.empty())
        taken.front()->run(*connection, unused);
      taken.front()->answer(problem);
      reads_.finished(1);
    }
  }

  Connect connect_;
  RollupRules rules_;
  Jobs writes_, reads_;
  std::vector<std::thread> threads_;
};

} // namespace

std::unique_ptr<Storage> threadedStorage(Connect connect, Threads threads, RollupRules rules,
                                         std::string &problem) {
  auto connection = connect(Role::Writer, problem);
  if (!connection)
    return nullptr;
  if (problem = transaction(*connection, [&] { return judgeFacets(*connection, rules); });
      !problem.empty())
    return nullptr;
  return std::make_unique<ThreadedStorage>(std::move(connect), threads, std::move(rules));
}
