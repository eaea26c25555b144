// One connection to the database, as each backend speaks to its engine.
// Used by one storage thread at a time; the threads, the queues and the
// batching are the same for every backend (threaded_storage.h).
#pragma once

#include "storage.h"

#include <cstdint>
#include <memory>
#include <string>

enum class Forgetting { Done, Failed };
using Forgotten = Result<Forgetting>;

class Connection {
public:
  Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  virtual ~Connection() = default;

  // False once the engine lost the connection: the thread opens a new one
  // for its next job.
  virtual bool usable() const = 0;

  // Writes run between begin() and commit(); each returns the engine's
  // problem, empty on success.
  virtual std::string begin() = 0;
  virtual std::string commit() = 0;
  virtual void rollback() = 0;

  // Also counts `profile` in the rollup when the scan is new.
  virtual Inserted insert(const std::string &id, const std::string &document,
                          std::int64_t storedAtSeconds, const std::string &profile) = 0;
  // Also takes the scan back out of the rollup.
  virtual Removed remove(const std::string &id) = 0;
  virtual Forgotten forget(std::int64_t beforeSeconds) = 0;

  virtual Found find(const std::string &id) = 0;
  virtual Rollup rollup(std::int64_t fromDay, std::int64_t toDay) = 0;
  virtual Result<Health> ping() = 0;
};

// Writer connections write; reader connections only read (an engine may
// open them read-only).
enum class Role { Writer, Reader };

// Opens a connection; none with `problem` saying why not.
using Connect = std::function<std::unique_ptr<Connection>(Role role, std::string &problem)>;
