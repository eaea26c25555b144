// The work a storage's own threads do: pushed by the request handlers,
// taken by the threads, and settled once every job has been answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The jobs pushed and not yet answered across every queue of a storage.
// An answer may push a further job onto another queue (an audience release
// read, then kept), and pushes it before it is itself done, so the count
// never falls to zero while such a chain goes on: settling on it, not on
// each queue in turn, leaves no job behind.
class Pending {
public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }

  void done(std::size_t count) {
    {
      std::lock_guard lock(mutex_);
      count_ -= count;
    }
    settled_.notify_all();
  }

  // Returns once every job pushed so far, and every job those pushed, has
  // been answered.
  void settle() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return count_ == 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::size_t count_ = 0;
};

template <class Job> class JobQueue {
public:
  explicit JobQueue(Pending &all) : all_(all) {}

  void push(Job job) {
    all_.add();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      ++pending_;
    }
    wake_.notify_one();
  }

  // Up to `most` jobs, waiting for the first and then, for as long as
  // `linger` tells, for more to join it; none once stopped and empty.
  // The linger is a plain sleep: a wake-up at every push would cost the
  // pushing threads more than the lingering saves.
  std::vector<Job> take(std::size_t most,
                        const std::function<std::chrono::milliseconds()> &linger = {}) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (auto time = linger ? linger() : std::chrono::milliseconds(0); time.count() > 0) {
      lock.unlock();
      std::this_thread::sleep_for(time);
      lock.lock();
    }
    std::vector<Job> taken;
    while (!jobs_.empty() && taken.size() < most) {
      taken.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    return taken;
  }

  // The jobs pushed here and not yet answered.
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return pending_;
  }

  // Tells that `count` taken jobs have been answered.
  void finished(std::size_t count) {
    {
      std::lock_guard lock(mutex_);
      pending_ -= count;
    }
    all_.done(count);
  }

  // The takers get what is left, then nothing.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

private:
  Pending &all_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t pending_ = 0; // pushed and not yet answered
  bool stopping_ = false;
};
