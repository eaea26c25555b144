#include "storage.h"

#include "postgres_storage.h"
#include "sqlite_storage.h"

#include <condition_variable>
#include <mutex>
#include <thread>

Result<std::unique_ptr<Storage>> openStorage(const std::string &database, Pace pace,
                                             std::chrono::milliseconds timeout) {
  return isPostgresUri(database) ? openPostgresStorage(database, std::move(pace), timeout)
                                 : openSqliteStorage(database, std::move(pace), timeout);
}

Err backupDatabase(const std::string &database, const std::string &out,
                   std::chrono::milliseconds timeout) {
  if (isPostgresUri(database))
    return fail("--backup copies a SQLite file; back PostgreSQL up with pg_dump --format=custom");
  return backupSqlite(database, out, timeout);
}

struct Retention::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

Retention::Retention(Storage &storage, std::chrono::hours keep)
    : worker_(std::make_unique<Worker>()) {
  worker_->thread = std::thread([&storage, keep, &worker = *worker_] {
    std::unique_lock lock(worker.mutex);
    do
      storage.forgetBefore(std::chrono::system_clock::now() - keep);
    while (!worker.wake.wait_for(lock, std::chrono::hours(1), [&] { return worker.stopping; }));
  });
}

Retention::~Retention() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake.notify_one();
  worker_->thread.join();
}
