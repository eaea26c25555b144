#include "threaded_storage.h"

#include "job_queue.h"
#include "metrics.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// One call to the storage: run on a storage thread, then answered.
class Job {
public:
  explicit Job(std::string key) : key(std::move(key)) {}
  virtual ~Job() = default;
  // Runs the call; the engine's problem, empty on success.
  virtual std::string run(Connection &connection) = 0;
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
  Call(std::string key, std::function<Answer(Connection &)> step, std::function<void(Answer)> done)
      : Job(std::move(key)), step_(std::move(step)), done_(std::move(done)) {}

  std::string run(Connection &connection) override {
    answer_ = step_(connection);
    return answer_.outcome == decltype(answer_.outcome)::Failed ? answer_.problem : "";
  }

  void answer(const std::string &problem) override {
    done_(problem.empty() ? std::move(answer_) : failure<Answer>(problem));
  }

private:
  std::function<Answer(Connection &)> step_;
  std::function<void(Answer)> done_;
  Answer answer_{};
};

using Jobs = JobQueue<std::unique_ptr<Job>>;

std::int64_t seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

class ThreadedStorage : public Storage {
public:
  ThreadedStorage(Connect connect, Threads threads) : connect_(std::move(connect)) {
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
    writes_.push(std::make_unique<Call<Inserted>>(
        id,
        [id, document = std::move(document), profile = std::move(profile), storedAt](
            Connection &connection) { return connection.insert(id, document, storedAt, profile); },
        std::move(done)));
  }

  void remove(std::string id, std::function<void(Removed)> done) override {
    writes_.push(std::make_unique<Call<Removed>>(
        id, [id](Connection &connection) { return connection.remove(id); }, std::move(done)));
  }

  void forgetBefore(std::chrono::system_clock::time_point cutoff) override {
    writes_.push(std::make_unique<Call<Forgotten>>(
        "",
        [before = seconds(cutoff)](Connection &connection) { return connection.forget(before); },
        [](Forgotten forgotten) {
          if (forgotten.outcome == Forgetting::Failed)
            std::fprintf(stderr, "storage: retention: %s\n", forgotten.problem.c_str());
        }));
  }

  void find(std::string id, std::function<void(Found)> done) override {
    reads_.push(std::make_unique<Call<Found>>(
        id, [id](Connection &connection) { return connection.find(id); }, std::move(done)));
  }

  void rollup(std::int64_t fromDay, std::int64_t toDay, std::function<void(Rollup)> done) override {
    reads_.push(std::make_unique<Call<Rollup>>(
        "", [fromDay, toDay](Connection &connection) { return connection.rollup(fromDay, toDay); },
        std::move(done)));
  }

  void check(std::function<void(Result<Health>)> done) override {
    reads_.push(std::make_unique<Call<Result<Health>>>(
        "", [](Connection &connection) { return connection.ping(); }, std::move(done)));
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

  void write(std::size_t most) {
    std::unique_ptr<Connection> connection;
    for (;;) {
      std::vector<std::unique_ptr<Job>> batch = writes_.take(most);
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

  // Runs the batch in one transaction; any failure rolls all of it back.
  static std::string commit(Connection &connection, std::vector<std::unique_ptr<Job>> &batch) {
    std::string problem = connection.begin();
    for (auto job = batch.begin(); problem.empty() && job != batch.end(); ++job)
      problem = (*job)->run(connection);
    if (problem.empty())
      problem = connection.commit();
    if (!problem.empty())
      connection.rollback();
    return problem;
  }

  void read() {
    std::unique_ptr<Connection> connection;
    for (;;) {
      std::vector<std::unique_ptr<Job>> taken = reads_.take(1);
      if (taken.empty())
        return;
      std::string problem = reconnect(connection, Role::Reader);
      if (problem.empty())
        taken.front()->run(*connection);
      taken.front()->answer(problem);
      reads_.finished(1);
    }
  }

  Connect connect_;
  Jobs writes_, reads_;
  std::vector<std::thread> threads_;
};

} // namespace

std::unique_ptr<Storage> threadedStorage(Connect connect, Threads threads) {
  return std::make_unique<ThreadedStorage>(std::move(connect), threads);
}
