#include "audience_handler.h"

#include "audience.h"
#include "metrics.h"

#include <algorithm>
#include <chrono>

void audience(const Site &site, const Request &request, const std::string &client,
              const std::string &from, const std::string &to, Respond respond) {
  auto authorization = request[http::field::authorization];
  if (!site.adminTokens->accepts({authorization.data(), authorization.size()})) {
    metrics::audienceSignInFailed();
    if (site.signIns->failed(client)) {
      Response response =
          errorAnswer(http::status::too_many_requests, "too many failed sign-ins; wait a minute");
      response.set(http::field::retry_after, "60");
      return respond(response);
    }
    Response response = errorAnswer(http::status::unauthorized, "sign in with a valid token");
    response.set(http::field::www_authenticate, "Bearer realm=\"pc-check audience\"");
    return respond(response);
  }
  auto fromDay = parseDay(from), toDay = parseDay(to);
  if (!fromDay || !toDay)
    return respond(
        errorAnswer(http::status::bad_request, "from and to must be UTC days as YYYY-MM-DD"));
  if (*toDay < *fromDay || *toDay - *fromDay + 1 > maxAudienceDays)
    return respond(errorAnswer(http::status::bad_request,
                               "from must not be after to, and at most " +
                                   std::to_string(maxAudienceDays) + " days apart"));
  // Only closed days are released: a day still open changes with every
  // upload, and two reads of it would differ by exactly those scans.
  toDay = std::min(*toDay, dayOf(std::chrono::system_clock::now()) - 1);
  site.storage.counts(
      CountTable::Facets, *fromDay, *toDay,
      [&site, fromDay = *fromDay, toDay = *toDay,
       respond = std::move(respond)](Result<DayCounts> rows) {
        if (rows.failed())
          return respond(storageUnavailable(rows.reason()));
        nlohmann::json figures =
            audienceJson(*rows, site.requirements, fromDay, toDay, *site.audienceNoise);
        respond(jsonAnswer(http::status::ok,
                           figures.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      });
}
