#include "audience_handler.h"

#include "audience.h"
#include "log.h"
#include "metrics.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace {

// Refuses a request without the vendor's token: 401, or 429 past the
// limit of failures; none when the token is right.
std::optional<Response> refusedSignIn(const Site &site, const Request &request,
                                      const std::string &client) {
  auto authorization = request[http::field::authorization];
  if (site.adminTokens->accepts({authorization.data(), authorization.size()}))
    return std::nullopt;
  metrics::audienceSignInFailed();
  if (site.signIns->failed(client)) {
    Response response =
        errorAnswer(http::status::too_many_requests, "too many failed sign-ins; wait a minute");
    response.set(http::field::retry_after, "60");
    return response;
  }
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

// Releases the days from `fromDay` to `toDay` that no instance released
// yet, from their facet rows, keeps them (the first instance's release of
// a day wins) and answers.
void releaseMissing(const Site &site, std::int64_t fromDay, std::int64_t toDay,
                    std::int64_t firstMissing, std::int64_t lastMissing, Respond respond) {
  site.storage.counts(
      CountTable::Facets, firstMissing, lastMissing,
      [&site, fromDay, toDay, firstMissing, lastMissing,
       respond = std::move(respond)](Result<DayCounts> rows) mutable {
        if (rows.failed())
          return respond(storageUnavailable(rows.reason()));
        std::map<std::int64_t, DayCounts> byDay;
        for (DayCount &row : *rows)
          byDay[row.day].push_back(std::move(row));
        DayTexts texts;
        for (std::int64_t day : site.releases->missing(firstMissing, lastMissing))
          texts.push_back({day, releaseText(releaseDay(day, byDay[day], site.requirements,
                                                       *site.audienceNoise))});
        site.storage.keepReleases(
            std::move(texts),
            [&site, fromDay, toDay, respond = std::move(respond)](Result<DayTexts> kept) mutable {
              if (kept.failed())
                return respond(storageUnavailable(kept.reason()));
              if (!cache(site, *kept))
                return respond(storageUnavailable("a kept release cannot be read"));
              answerFrom(site, fromDay, toDay, respond);
            });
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
  // Only released days are answered: a day still open changes with every
  // upload, and two reads of it would differ by exactly those scans.
  toDay = std::min(*toDay, lastReleasedDay(site));
  std::vector<std::int64_t> missing = site.releases->missing(*fromDay, *toDay);
  if (missing.empty())
    return answerFrom(site, *fromDay, *toDay, respond);
  // Those kept by now (by this instance before a restart, or another), then
  // the rest released.
  site.storage.releases(
      missing.front(), missing.back(),
      [&site, fromDay = *fromDay, toDay = *toDay,
       respond = std::move(respond)](Result<DayTexts> kept) mutable {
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
