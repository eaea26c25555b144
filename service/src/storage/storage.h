// Where scans are kept: one small interface, which knows nothing of the
// engine or of HTTP. Every call answers through its `done`, once, on a storage
// thread; nothing here blocks the caller. Its threads run the work in
// classes that never wait for each other: writes, reads of scans, the
// audience's reads and work, and the health check.
#pragma once

#include "day_counts.h"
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

// The counts kept beside the scans, by UTC day and key, in two tables:
// each stored scan's profile (the fields its counts were judged from), and
// the facets each profile counts toward. What a profile and a facet are is
// the caller's to decide; the storage only adds, takes back and reads.
// Retention leaves both tables alone.
enum class CountTable { Profiles, Facets };

// A text kept for one day: the audience's release of that day, which the
// storage keeps as it is given and never changes but on an explicit
// replace.
struct DayText {
  std::int64_t day;
  std::string text;
};
using DayTexts = std::vector<DayText>;

// What one stored scan adds on its day: its profile, and its facets.
struct Counted {
  std::string profile;
  std::vector<std::string> facets;
};

// The facets a profile counts toward, as the caller judges them; called on
// a storage thread.
using FacetsOf = std::function<std::vector<std::string>(const std::string &profile)>;

// What a day's audience release is made from: the days' profiles, their
// facets, and the fingerprint of the rules that judged the facets (empty
// when none did). Facets judged by other rules than the caller's, or that
// miss scans another instance stored under other rules, are the caller's
// to pass over: the profiles are always whole.
struct Rollups {
  DayCounts profiles, facets;
  std::string judge;
};

class Storage {
public:
  virtual ~Storage() = default;

  // Stores `document` under `id` unless the id is taken, and adds `counted`
  // on the day it is stored, in the same transaction. Taken with the same
  // bytes is Retried (a retry whose answer was lost), with other bytes
  // Conflict; the stored bytes are never replaced. Answered once the
  // outcome is durable.
  virtual void insert(std::string id, std::string document, Counted counted,
                      std::function<void(Result<Insertion>)> done) = 0;

  // Deletes the scan and, in the same transaction, takes back its profile
  // and the facets `facetsOf` judges it counted toward.
  virtual void remove(std::string id, FacetsOf facetsOf,
                      std::function<void(Result<Removal>)> done) = 0;

  virtual void find(std::string id, std::function<void(Result<Stored>)> done) = 0;

  // The rows of `table` for the days from `fromDay` to `toDay`, both included.
  virtual void counts(CountTable table, std::int64_t fromDay, std::int64_t toDay,
                      std::function<void(Result<DayCounts>)> done) = 0;

  // The days' texts kept from `fromDay` to `toDay`, in day order.
  virtual void releases(std::int64_t fromDay, std::int64_t toDay,
                        std::function<void(Result<DayTexts>)> done) = 0;

  // Keeps each text for its day unless the day has one already (the first
  // writer wins, across instances), in one transaction; answers the texts
  // kept for those days.
  virtual void keepReleases(DayTexts texts, std::function<void(Result<DayTexts>)> done) = 0;

  // Replaces the text kept for a day, or keeps it: never implicit, only at
  // an operator's explicit request.
  virtual void replaceRelease(DayText text, std::function<void(Err)> done) = 0;

  // The profiles and facets of the days from `fromDay` to `toDay`, and the
  // rules that judged the facets; in the audience's class.
  virtual void rollups(std::int64_t fromDay, std::int64_t toDay,
                       std::function<void(Result<Rollups>)> done) = 0;

  // Unless the facets were counted under `fingerprint`, counts them anew
  // from the profiles through `facetsOf` and records the fingerprint, in
  // one transaction that holds off every other writer (every instance on
  // one database starts this way). From then on this storage adds facets
  // only while they are judged under `fingerprint`: once another instance
  // judged them anew under its rules, this one keeps adding profiles alone,
  // so that no day's facets mix the verdicts of two files.
  virtual void recount(std::string fingerprint, FacetsOf facetsOf,
                       std::function<void(Err)> done) = 0;

  // The secret the database keeps for every instance: `candidate` when it
  // holds none yet. Kept as bytes; what it keys is the caller's.
  virtual void keepSecret(std::string candidate, std::function<void(Result<std::string>)> done) = 0;

  // Whether the database answers a trivial query (else Unavailable) and
  // the last writes succeeded (else WritesFail: a write that failed counts
  // for a minute, or until one succeeds).
  virtual void check(std::function<void(Err)> done) = 0;

  // Deletes scans stored before `cutoff`; a failure is logged.
  virtual void forgetBefore(std::chrono::system_clock::time_point cutoff) = 0;

  // Runs `work` in the class of the audience's reads, on their thread and
  // after those waiting: what the audience's figures cost to compute is
  // then never waited for by uploads, reads or the health check. `work` is
  // handed Unavailable at once, on the caller's thread, when too many of
  // the audience's calls are waiting.
  virtual void audienceWork(std::function<void(Err)> work) = 0;

  // Returns once every call made so far, and every call their answers
  // made, has been answered.
  virtual void settle() = 0;
};

// How long the writer may wait for more writes to share a commit, asked
// before each batch; none: never waits.
using Linger = std::function<std::chrono::milliseconds()>;

// How the writer goes: its linger, and the clock it stores scans by (the
// system's; a test may set its own).
struct Pace {
  Linger linger;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// How long any one call to the database may take (connecting included)
// before it fails and its connection is dropped: a database that does not
// answer never holds a thread, or a request, for longer.
constexpr std::chrono::milliseconds defaultStorageTimeout{5000};

// A copy of the live SQLite database in the new file `out` (mode 0600), as
// of one commit, taken while instances serve; PostgreSQL is refused (its
// own pg_dump takes the same kind of copy). On failure no `out` is left.
Err backupDatabase(const std::string &database, const std::string &out,
                   std::chrono::milliseconds timeout = defaultStorageTimeout);

// Opens SQLite (a file path) or PostgreSQL (a postgresql:// URI).
Result<std::unique_ptr<Storage>>
openStorage(const std::string &database, Pace pace = {},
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
