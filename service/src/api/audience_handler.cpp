#include "audience_handler.h"

#include "audience.h"
#include "day.h"
#include "log.h"
#include "metrics.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace {

// How far back the figures may be asked for, in days.
constexpr std::int64_t oldestDays = oldestAudienceDays;
static_assert(oldestDays + 2 < std::int64_t(ReleaseCache::cachedDays),
              "every day the audience may be asked for must fit the release cache");

// Refuses a request without the vendor's token: 401, or 429 past the
// limit of failures; none when the token is right.
std::optional<Response> refusedSignIn(const Site &site, const Request &request,
                                      const std::string &client) {
  auto tooMany = [] {
    Response response =
        errorAnswer(http::status::too_many_requests, "too many failed sign-ins; wait a minute");
    response.set(http::field::retry_after, "60");
    return response;
  };
  if (site.signIns->blocked(client))
    return tooMany();
  auto authorization = request[http::field::authorization];
  if (site.adminTokens->accepts({authorization.data(), authorization.size()}))
    return std::nullopt;
  metrics::audienceSignInFailed();
  if (site.signIns->failed(client))
    return tooMany();
  Response response = errorAnswer(http::status::unauthorized, "sign in with a valid token");
  response.set(http::field::www_authenticate, "Bearer realm=\"pc-check audience\"");
  return response;
}

// The last day released by now: a day is released once it has ended and
// a grace period has passed, longer than any transaction that stores a
// scan on it may take and any skew between the instances' clocks.
std::int64_t lastReleasedDay(const Site &site) {
  return dayOf(std::chrono::system_clock::now() - site.releaseGrace) - 1;
}

// The figures from what the cache holds.
void answerFrom(const Site &site, std::int64_t fromDay, std::int64_t toDay, Respond &respond) {
  Releases releases = site.releases->range(fromDay, toDay);
  nlohmann::json figures =
      audienceJson(releases, site.requirements, fromDay, toDay, *site.audienceNoise);
  respond(jsonAnswer(http::status::ok,
                     figures.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Adds kept releases to the cache; false when one cannot be read.
bool cache(const Site &site, const DayTexts &texts) {
  for (const DayText &text : texts) {
    Result<DayRelease> release = parseRelease(text.day, text.text);
    if (release.failed()) {
      logFailure("audience", release.reason());
      return false;
    }
    site.releases->add(std::make_shared<const DayRelease>(std::move(*release)));
  }
  return true;
}

// The releases this instance made, with their text, by day.
using Made = std::map<std::int64_t, std::pair<std::shared_ptr<const DayRelease>, std::string>>;

// Caches the releases kept for the days this instance released: its own
// where it was first (as made, not parsed again), another instance's where
// that one was.
bool cacheKept(const Site &site, const DayTexts &kept, const Made &made) {
  DayTexts others;
  for (const DayText &text : kept) {
    auto ours = made.find(text.day);
    if (ours != made.end() && ours->second.second == text.text)
      site.releases->add(ours->second.first);
    else
      others.push_back(text);
  }
  return cache(site, others);
}

// Releases the days from `fromDay` to `toDay` that no instance released
// yet, from their facets as this instance judges them, keeps them (the
// first instance's release of a day wins) and answers.
void releaseMissing(const Site &site, std::int64_t fromDay, std::int64_t toDay,
                    std::int64_t firstMissing, std::int64_t lastMissing, Respond respond) {
  site.storage.rollups(
      firstMissing, lastMissing,
      [&site, fromDay, toDay, firstMissing, lastMissing,
       respond = std::move(respond)](Result<Rollups> rollups) mutable {
        if (rollups.failed())
          return respond(storageUnavailable(rollups.reason()));
        std::map<std::int64_t, DayCounts> byDay;
        for (DayCount &row :
             site.rollup.ownFacets(rollups->profiles, rollups->facets, rollups->judge))
          byDay[row.day].push_back(std::move(row));
        auto made = std::make_shared<Made>();
        DayTexts texts;
        for (std::int64_t day : site.releases->missing(firstMissing, lastMissing)) {
          auto release = std::make_shared<const DayRelease>(
              releaseDay(day, byDay[day], site.requirements, *site.audienceNoise));
          texts.push_back({day, releaseText(*release)});
          (*made)[day] = {std::move(release), texts.back().text};
        }
        site.storage.keepReleases(std::move(texts), [&site, fromDay, toDay, made,
                                                     respond = std::move(respond)](
                                                        Result<DayTexts> kept) mutable {
          // Answered on the writer's thread, for which uploads wait: the
          // rest is the audience's work.
          site.storage.audienceWork([&site, fromDay, toDay, made, kept, respond](Err busy) mutable {
            if (busy.failed())
              return respond(storageUnavailable(busy.reason()));
            if (kept.failed())
              return respond(storageUnavailable(kept.reason()));
            if (!cacheKept(site, *kept, *made))
              return respond(storageUnavailable("a kept release cannot be read"));
            answerFrom(site, fromDay, toDay, respond);
          });
        });
      });
}

// The figures from the cache, once the days it lacks are read or released;
// in the audience's class, on its thread.
void answerReleased(const Site &site, std::int64_t fromDay, std::int64_t toDay, Respond respond) {
  std::vector<std::int64_t> missing = site.releases->missing(fromDay, toDay);
  if (missing.empty())
    return answerFrom(site, fromDay, toDay, respond);
  // Those kept by now (by this instance before a restart, or another), then
  // the rest released.
  site.storage.releases(
      missing.front(), missing.back(),
      [&site, fromDay, toDay, respond = std::move(respond)](Result<DayTexts> kept) mutable {
        if (kept.failed())
          return respond(storageUnavailable(kept.reason()));
        if (!cache(site, *kept))
          return respond(storageUnavailable("a kept release cannot be read"));
        std::vector<std::int64_t> missing = site.releases->missing(fromDay, toDay);
        if (missing.empty())
          return answerFrom(site, fromDay, toDay, respond);
        releaseMissing(site, fromDay, toDay, missing.front(), missing.back(), std::move(respond));
      });
}

} // namespace

void audience(const Site &site, const Request &request, const std::string &client,
              const std::string &from, const std::string &to, Respond respond) {
  if (std::optional<Response> refused = refusedSignIn(site, request, client))
    return respond(std::move(*refused));
  auto fromDay = parseDay(from), toDay = parseDay(to);
  if (!fromDay || !toDay)
    return respond(
        errorAnswer(http::status::bad_request, "from and to must be UTC days as YYYY-MM-DD"));
  if (*toDay < *fromDay || *toDay - *fromDay + 1 > maxAudienceDays)
    return respond(errorAnswer(http::status::bad_request,
                               "from must not be after to, and at most " +
                                   std::to_string(maxAudienceDays) + " days apart"));
  // Days no figure can be about: before the figures this service keeps
  // (about five years), or after tomorrow in any time zone. Asking for them
  // would only release noise for nothing.
  std::int64_t today = dayOf(std::chrono::system_clock::now());
  if (*fromDay < today - oldestDays || *toDay > today + 1)
    return respond(errorAnswer(http::status::bad_request, "from and to must lie between " +
                                                              formatDay(today - oldestDays) +
                                                              " and " + formatDay(today + 1)));
  // Only released days are answered: a day still open changes with every
  // upload, and two reads of it would differ by exactly those scans.
  toDay = std::min(*toDay, lastReleasedDay(site));
  // Summing a year of releases is milliseconds of work: never on the
  // network thread, where uploads and reads would wait for it.
  site.storage.audienceWork(
      [&site, fromDay = *fromDay, toDay = *toDay, respond = std::move(respond)](Err busy) {
        if (busy.failed())
          return respond(storageUnavailable(busy.reason()));
        answerReleased(site, fromDay, toDay, respond);
      });
}
