// The storage on a real SQLite file, where only its own threads show the
// fault: the day a scan counts on.
#include "storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

namespace {

using namespace std::chrono;

template <class Answer, class Call> Answer awaited(Call call) {
  std::promise<Answer> promise;
  call([&promise](Answer answer) { promise.set_value(std::move(answer)); });
  return promise.get_future().get();
}

// A scan queued a moment before midnight whose batch is written after it
// counts on the new day: the day before may be released by then, and a
// scan counted on it afterwards would change a released figure.
TEST(StorageDays, AScanCountsOnTheDayItsBatchIsWritten) {
  std::string path = testing::TempDir() + "/storage-days.sqlite3";
  for (const char *suffix : {"", "-wal", "-shm"})
    std::remove((path + suffix).c_str());
  const std::int64_t day = 20800;
  const system_clock::time_point midnight{seconds(day * secondsPerDay)};
  std::atomic<system_clock::time_point> clock{midnight - milliseconds(100)};
  Pace pace;
  pace.now = [&clock] { return clock.load(); };
  // The writer lingers for more writes after the first arrives: the day
  // turns meanwhile.
  pace.linger = [&clock, midnight] {
    clock = midnight + milliseconds(100);
    return milliseconds(0);
  };
  Result<std::unique_ptr<Storage>> storage = openStorage(path, pace);
  ASSERT_FALSE(storage.failed()) << storage.reason();
  Result<Insertion> stored = awaited<Result<Insertion>>([&](auto done) {
    (*storage)->insert("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE", "{}", {"profile", {"facet"}},
                       std::move(done));
  });
  ASSERT_FALSE(stored.failed()) << stored.reason();
  for (CountTable table : {CountTable::Profiles, CountTable::Facets}) {
    Result<DayCounts> counts = awaited<Result<DayCounts>>(
        [&](auto done) { (*storage)->counts(table, day - 1, day, std::move(done)); });
    ASSERT_FALSE(counts.failed()) << counts.reason();
    ASSERT_EQ(counts->size(), 1u);
    EXPECT_EQ(counts->front().day, day);
  }
}

} // namespace
