// Where scans are kept: one small interface, so the HTTP side never sees
// the engine. Every call answers through its `done`, once, on a storage
// thread; nothing here blocks the caller.
#pragma once

#include "result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class Insertion { Stored, Retried, Conflict };
enum class Removal { Removed, Absent };

// A stored document's bytes, or none when no scan has the identifier.
using Stored = std::optional<std::string>;

// The audience rollup, in two tables. Each stored scan counts its profile
// (the fields the audience figures need, as compact JSON) on its UTC day
// (days since 1970-01-01); and each profile counts toward its facets: the
// verdict lines per product and one value per distribution, judged once
// when counted. The facets are what the figures are read from; the
// profiles are kept so that the facets can be judged anew under other
// requirements. Both are written with each upload and taken back by a
// delete; retention leaves them alone.
// The rollup counts by UTC day: seconds since the epoch over this.
constexpr std::int64_t secondsPerDay = 86400;

struct RollupRow {
  std::int64_t day;
  std::string key; // a profile or a facet
  std::int64_t scans;
};
using RollupRows = std::vector<RollupRow>;
struct RollupRules {
  std::string fingerprint; // of the requirements that judge the facets
  // The audience noise's secret for a database that has none yet; the
  // database keeps the first one, for every instance.
  std::string freshSecret;
  // The facets of one profile; called on any thread.
  std::function<std::vector<std::string>(const std::string &profile)> facets;
};

class Storage {
public:
  virtual ~Storage() = default;

  // Stores `document` under `id` unless the id is taken, and counts
  // `profile` and its facets in the day's rollup in the same transaction. Taken with the
  // same bytes is Retried (a retry whose answer was lost), with other bytes
  // Conflict; the stored bytes are never replaced. Answered once the
  // outcome is durable.
  virtual void insert(std::string id, std::string document, std::string profile,
                      std::function<void(Result<Insertion>)> done) = 0;

  virtual void remove(std::string id, std::function<void(Result<Removal>)> done) = 0;

  virtual void find(std::string id, std::function<void(Result<Stored>)> done) = 0;

  // The facet rows of the days from `fromDay` to `toDay`, both included.
  virtual void rollup(std::int64_t fromDay, std::int64_t toDay,
                      std::function<void(Result<RollupRows>)> done) = 0;

  // Whether the database answers a trivial query and the last writes
  // succeeded (a write that failed counts for a minute, or until one
  // succeeds).
  virtual void check(std::function<void(Err)> done) = 0;

  // Deletes scans stored before `cutoff`; a failure is logged.
  virtual void forgetBefore(std::chrono::system_clock::time_point cutoff) = 0;

  // Returns once every call made so far has been answered.
  virtual void settle() = 0;

  // The key of the audience figures' noise, as the database keeps it.
  virtual const std::string &audienceSecret() const = 0;
};

// How long the writer may wait for more writes to share a commit, asked
// before each batch; none: never waits.
using Linger = std::function<std::chrono::milliseconds()>;

// How long any one call to the database may take (connecting included)
// before it fails and its connection is dropped: a database that does not
// answer never holds a thread, or a request, for longer.
constexpr std::chrono::milliseconds defaultStorageTimeout{5000};

// Opens SQLite (a file path) or PostgreSQL (a postgresql:// URI). When the
// facets were judged under other rules than `rules`, judges them anew from
// the profiles first.
Result<std::unique_ptr<Storage>>
openStorage(const std::string &database, RollupRules rules, Linger linger = {},
            std::chrono::milliseconds timeout = defaultStorageTimeout);

// Deletes what is older than `keep` now and every hour after, from a thread
// of its own, until destroyed.
class Retention {
public:
  Retention(Storage &storage, std::chrono::hours keep);
  ~Retention();
  Retention(const Retention &) = delete;
  Retention &operator=(const Retention &) = delete;

private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};
