// Where scans are kept: one small interface, so the HTTP side never sees
// the engine. Every call answers through its `done`, once, on a storage
// thread; nothing here blocks the caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a storage call did; `problem` is the engine's own word on a
// failure, for the log.
template <class Outcome> struct Result {
  Outcome outcome;
  std::string problem;
};

enum class Insertion { Stored, Retried, Conflict, Failed };
enum class Removal { Removed, Absent, Failed };
enum class Lookup { Found, Absent, Failed };
enum class Health { Answers, Failed };

using Inserted = Result<Insertion>;

// The audience rollup, in two tables. Each stored scan counts its profile
// (the fields the audience figures need, as compact JSON) on its UTC day
// (days since 1970-01-01); and each profile counts toward its facets: the
// verdict lines per product and one value per distribution, judged once
// when counted. The facets are what the figures are read from; the
// profiles are kept so that the facets can be judged anew under other
// requirements. Both are written with each upload and taken back by a
// delete; retention leaves them alone.
struct RollupRow {
  std::int64_t day;
  std::string key; // a profile or a facet
  std::int64_t scans;
};
struct RollupRules {
  std::string fingerprint; // of the requirements that judge the facets
  // The facets of one profile; called on any thread.
  std::function<std::vector<std::string>(const std::string &profile)> facets;
};
enum class Reading { Read, Failed };
struct Rollup {
  Reading outcome = Reading::Failed;
  std::vector<RollupRow> rows;
  std::string problem;
};
using Removed = Result<Removal>;
struct Found {
  Lookup outcome = Lookup::Failed;
  std::string document; // the stored bytes, when Found
  std::string problem;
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
                      std::function<void(Inserted)> done) = 0;

  virtual void remove(std::string id, std::function<void(Removed)> done) = 0;

  virtual void find(std::string id, std::function<void(Found)> done) = 0;

  // The facet rows of the days from `fromDay` to `toDay`, both included.
  virtual void rollup(std::int64_t fromDay, std::int64_t toDay,
                      std::function<void(Rollup)> done) = 0;

  // Whether the database answers a trivial query.
  virtual void check(std::function<void(Result<Health>)> done) = 0;

  // Deletes scans stored before `cutoff`; a failure is logged.
  virtual void forgetBefore(std::chrono::system_clock::time_point cutoff) = 0;

  // Returns once every call made so far has been answered.
  virtual void settle() = 0;
};

// Opens SQLite (a file path) or PostgreSQL (a postgresql:// URI); none with
// `problem` saying why not. When the facets were judged under other rules
// than `rules`, judges them anew from the profiles first.
std::unique_ptr<Storage> openStorage(const std::string &database, RollupRules rules,
                                     std::string &problem);
