// Where scans are kept: one small interface, so the HTTP side never sees
// the engine.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The outcome of a storage call; `problem` is the engine's own word on a
// failure, for the log.
enum class Stored { New, Same, Conflict, Failed };
struct StoreResult {
  Stored outcome = Stored::Failed;
  std::string problem;
};

struct Found {
  std::optional<std::string> document;
  std::string problem;
};

// Every call answers through its `done`, once, perhaps on another thread.
class Storage {
public:
  virtual ~Storage() = default;

  // Stores `document` under `id` unless the id is taken. Taken with the same
  // bytes is Same (a retry whose answer was lost), with other bytes
  // Conflict; the stored bytes are never replaced. `done` is called, on
  // another thread, once the outcome is durable.
  virtual void insert(std::string id, std::string document,
                      std::function<void(StoreResult)> done) = 0;

  // Removes `id`: New when it was there, Conflict when it was not.
  virtual void remove(std::string id, std::function<void(StoreResult)> done) = 0;

  // The stored bytes, none when unknown; `problem` set when the engine
  // failed.
  virtual void find(std::string id, std::function<void(Found)> done) = 0;

  // True when the database answers.
  virtual void healthy(std::function<void(bool)> done) = 0;

  // Deletes scans stored before `cutoff`.
  virtual void forgetBefore(std::chrono::system_clock::time_point cutoff) = 0;

  // Returns once every call made so far has been answered.
  virtual void settle() = 0;
};
