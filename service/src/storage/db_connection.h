// One connection to the database, as each backend speaks to its engine.
// Used by one storage thread at a time; the threads, the queues and the
// batching are the same for every backend (threaded_storage.h).
#pragma once

#include "storage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DbConnection {
public:
  DbConnection() = default;
  DbConnection(const DbConnection &) = delete;
  DbConnection &operator=(const DbConnection &) = delete;
  virtual ~DbConnection() = default;

  // False once the engine lost the connection: the thread opens a new one
  // for its next job.
  virtual bool usable() const = 0;

  // Writes run between begin() and commit().
  virtual Err begin() = 0;
  virtual Err commit() = 0;
  virtual void rollback() = 0;

  // Stores the scan with its `profile`; counting it is left to the caller.
  virtual Result<Insertion> insert(const std::string &id, const std::string &document,
                                   std::int64_t storedAtSeconds, const std::string &profile) = 0;
  // Deletes the scan; sets `counted` to its day and profile when it was
  // counted in the rollup (scans stored before the rollup were not).
  virtual Result<Removal> remove(const std::string &id, std::optional<DayCount> &counted) = 0;
  virtual Err forget(std::int64_t beforeSeconds) = 0;

  // Adds `scans` (less than 0 takes back) to a key's count on `day`; a
  // count that reaches 0 is deleted.
  virtual Err add(CountTable table, std::int64_t day, const std::string &key,
                  std::int64_t scans) = 0;
  // The rows of one table for the days from `fromDay` to `toDay`.
  virtual Result<DayCounts> read(CountTable table, std::int64_t fromDay, std::int64_t toDay) = 0;
  // In a write transaction: the fingerprint of the rules that judged the
  // facets (empty when none did), holding off every other writer of the
  // rollup until the transaction ends.
  virtual Result<std::string> judgedWith() = 0;
  // In a write transaction: the audience noise's secret, `candidate` when
  // the database holds none yet.
  virtual Result<std::string> audienceSecret(const std::string &candidate) = 0;
  // The fingerprint of the rules that judged the facets, read as it stands,
  // without holding anyone off.
  virtual Result<std::string> facetsJudge() = 0;
  // Deletes every facet and records that `fingerprint` judges them now.
  virtual Err forgetFacets(const std::string &fingerprint) = 0;

  // The audience's kept day texts (storage.h).
  virtual Result<DayTexts> releases(std::int64_t fromDay, std::int64_t toDay) = 0;
  // Keeps `text` for `day` unless one is kept; answers the one kept.
  virtual Result<std::string> keepRelease(std::int64_t day, const std::string &text) = 0;
  virtual Err replaceRelease(std::int64_t day, const std::string &text) = 0;

  virtual Result<Stored> find(const std::string &id) = 0;
  virtual Err ping() = 0;
};

// Writer connections write; reader connections only read (an engine may
// open them read-only).
enum class Role { Writer, Reader };

// Opens a connection.
using Connect = std::function<Result<std::unique_ptr<DbConnection>>(Role role)>;
