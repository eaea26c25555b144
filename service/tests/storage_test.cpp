// The storage on a real SQLite file, where only its own threads show the
// faults: the day a scan counts on, and what outlives a settle.
#include "storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono;

std::string freshDatabase(const std::string &name) {
  std::string path = testing::TempDir() + "/" + name + ".sqlite3";
  for (const char *suffix : {"", "-wal", "-shm"})
    std::remove((path + suffix).c_str());
  return path;
}

template <class Answer, class Call> Answer awaited(Call call) {
  std::promise<Answer> promise;
  call([&promise](Answer answer) { promise.set_value(std::move(answer)); });
  return promise.get_future().get();
}

// A scan queued a moment before midnight whose batch is written after it
// counts on the new day: the day before may be released by then, and a
// scan counted on it afterwards would change a released figure.
TEST(StorageDays, AScanCountsOnTheDayItsBatchIsWritten) {
  std::string path = freshDatabase("storage-days");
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

// What an answer's callback holds (at a stop, the last reference to an HTTP
// session) is gone before settle() returns, whichever thread answered it:
// the server tears its loops and their sessions' shared state down next.
TEST(StorageSettle, NothingOfAnAnsweredCallOutlivesTheSettle) {
  Result<std::unique_ptr<Storage>> storage = openStorage(freshDatabase("storage-settle"), {});
  ASSERT_FALSE(storage.failed()) << storage.reason();
  Storage &store = **storage;
  std::atomic<int> gone{0};
  // Slow to go, as a session whose socket and timers are torn down.
  struct Held {
    explicit Held(std::atomic<int> &gone) : gone(gone) {}
    std::atomic<int> &gone;
    ~Held() {
      std::this_thread::sleep_for(milliseconds(50));
      ++gone;
    }
  };
  const std::vector<std::function<void(std::shared_ptr<Held>)>> calls = {
      [&](auto held) {
        store.insert("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE", "{}", {"profile", {}},
                     [held](Result<Insertion>) {});
      },
      [&](auto held) {
        store.find("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE", [held](Result<Stored>) {});
      },
      [&](auto held) { store.counts(CountTable::Profiles, 0, 1, [held](Result<DayCounts>) {}); },
      [&](auto held) { store.check([held](Err) {}); },
      [&](auto held) { store.audienceWork([held](Err) {}); },
      // An answer that makes another call, in another class.
      [&](auto held) {
        store.counts(CountTable::Facets, 0, 1, [&store, held](Result<DayCounts>) {
          store.insert("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAI", "{}", {"profile", {}},
                       [held](Result<Insertion>) {});
        });
      },
  };
  for (const auto &call : calls)
    call(std::make_shared<Held>(gone));
  store.settle();
  EXPECT_EQ(gone, int(calls.size()));
}

} // namespace
