// A storage in memory for the handlers' tests: each call answered at once,
// on the caller's thread, or failed with the failure set.
#pragma once

#include "storage.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

class FakeStorage : public Storage {
public:
  // Every call fails with this while it is set.
  std::optional<Failure> failure;
  // What check() answers while nothing fails.
  Err health;

  std::map<std::string, std::string> scans;
  // What each stored scan counted, by identifier; a delete takes it back.
  std::map<std::string, Counted> counted;
  // The rows counts() and rollups() answer, the rules that judged the
  // facets, and the last range asked.
  DayCounts profiles, facets;
  std::string judge;
  std::int64_t askedFrom = 0, askedTo = 0;

  void insert(std::string id, std::string document, Counted count,
              std::function<void(Result<Insertion>)> done) override {
    if (failure)
      return done(*failure);
    if (auto found = scans.find(id); found != scans.end())
      return done(found->second == document ? Insertion::Retried : Insertion::Conflict);
    scans[id] = std::move(document);
    counted[id] = std::move(count);
    done(Insertion::Stored);
  }

  void remove(std::string id, FacetsOf facetsOf,
              std::function<void(Result<Removal>)> done) override {
    if (failure)
      return done(*failure);
    if (!scans.erase(id))
      return done(Removal::Absent);
    // What a delete takes back must be what the upload added.
    if (facetsOf(counted[id].profile) == counted[id].facets)
      counted.erase(id);
    done(Removal::Removed);
  }

  void find(std::string id, std::function<void(Result<Stored>)> done) override {
    if (failure)
      return done(*failure);
    auto found = scans.find(id);
    done(found == scans.end() ? Stored() : Stored(found->second));
  }

  void counts(CountTable, std::int64_t fromDay, std::int64_t toDay,
              std::function<void(Result<DayCounts>)> done) override {
    askedFrom = fromDay;
    askedTo = toDay;
    if (failure)
      return done(*failure);
    done(facets);
  }

  void rollups(std::int64_t fromDay, std::int64_t toDay,
               std::function<void(Result<Rollups>)> done) override {
    askedFrom = fromDay;
    askedTo = toDay;
    if (failure)
      return done(*failure);
    done(Rollups{profiles, facets, judge});
  }

  // The releases kept, by day.
  std::map<std::int64_t, std::string> kept;

  void releases(std::int64_t fromDay, std::int64_t toDay,
                std::function<void(Result<DayTexts>)> done) override {
    if (failure)
      return done(*failure);
    DayTexts texts;
    for (auto at = kept.lower_bound(fromDay); at != kept.end() && at->first <= toDay; ++at)
      texts.push_back({at->first, at->second});
    done(texts);
  }

  void keepReleases(DayTexts texts, std::function<void(Result<DayTexts>)> done) override {
    if (failure)
      return done(*failure);
    for (DayText &text : texts)
      text.text = kept.try_emplace(text.day, text.text).first->second;
    if (!asThreads)
      return done(texts);
    writerQueue.push_back([done, texts] { done(texts); });
  }

  void replaceRelease(DayText text, std::function<void(Err)> done) override {
    kept[text.day] = text.text;
    done(failure ? Err(*failure) : Err());
  }

  void recount(std::string, FacetsOf, std::function<void(Err)> done) override {
    done(failure ? Err(*failure) : Err());
  }

  void keepSecret(std::string candidate, std::function<void(Result<std::string>)> done) override {
    if (failure)
      return done(*failure);
    done(candidate);
  }

  void check(std::function<void(Err)> done) override { done(failure ? Err(*failure) : health); }

  void forgetBefore(std::chrono::system_clock::time_point) override {}
  // With it set, the audience's work and the answers of kept releases wait
  // until run, as on threads of their own (the audience's, the writer's);
  // else they run at once.
  bool asThreads = false;
  std::deque<std::function<void()>> audienceQueue, writerQueue;

  void audienceWork(std::function<void(Err)> work) override {
    if (!asThreads)
      return work({});
    audienceQueue.push_back([work] { work({}); });
  }

  // Runs the first that waits in `queue`; false when none waits.
  static bool runFirst(std::deque<std::function<void()>> &queue) {
    if (queue.empty())
      return false;
    std::function<void()> first = std::move(queue.front());
    queue.pop_front();
    first();
    return true;
  }

  void settle() override {}
};
