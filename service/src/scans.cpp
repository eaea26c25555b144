#include "scans.h"

#include "audience.h"
#include "metrics.h"
#include "upload_check.h"
#include "verdict.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

Response notFound() { return errorAnswer(http::status::not_found, "not found"); }

// The storage failed: logged with the engine's word, answered 503 so that
// the checker retries.
Response unavailable(const std::string &problem) {
  std::fprintf(stderr, "storage: %s\n", problem.c_str());
  metrics::storageFailed();
  return errorAnswer(http::status::service_unavailable, "the scan store is unavailable");
}

} // namespace

void storeUpload(Storage &storage, const Request &request, Respond respond) {
  if (!isJson(view(request[http::field::content_type])) ||
      !isIdentity(view(request[http::field::content_encoding])))
    return respond(
        errorAnswer(http::status::unsupported_media_type, "the upload must be application/json"));
  auto document = nlohmann::json::parse(request.body(), nullptr, false);
  if (document.is_discarded() || !isUploadDocument(document))
    return respond(errorAnswer(http::status::bad_request, "not an upload document"));
  storage.insert(document["scanId"].get<std::string>(), request.body(), profileOf(document),
                 [respond = std::move(respond)](Inserted inserted) {
                   switch (inserted.outcome) {
                   case Insertion::Stored: metrics::uploadStored(); [[fallthrough]];
                   case Insertion::Retried:
                     return respond(jsonAnswer(http::status::ok, R"({"state":"stored"})"));
                   case Insertion::Conflict:
                     return respond(
                         errorAnswer(http::status::conflict, "a scan with this identifier exists"));
                   case Insertion::Failed: return respond(unavailable(inserted.problem));
                   }
                 });
}

void readScan(Storage &storage, std::string_view id, Respond respond) {
  if (!isScanId(id))
    return respond(notFound());
  storage.find(std::string(id), [respond = std::move(respond)](Found found) {
    switch (found.outcome) {
    case Lookup::Found: return respond(jsonAnswer(http::status::ok, std::move(found.document)));
    case Lookup::Absent: return respond(notFound());
    case Lookup::Failed: return respond(unavailable(found.problem));
    }
  });
}

void deleteScan(Storage &storage, std::string_view id, Respond respond) {
  if (!isScanId(id))
    return respond(notFound());
  storage.remove(std::string(id), [respond = std::move(respond)](Removed removed) {
    switch (removed.outcome) {
    case Removal::Removed: return respond(jsonAnswer(http::status::ok, R"({"state":"deleted"})"));
    case Removal::Absent: return respond(notFound());
    case Removal::Failed: return respond(unavailable(removed.problem));
    }
  });
}

void reportScan(Storage &storage, const Requirements &requirements, std::string_view id,
                std::string productName, Respond respond) {
  if (!isScanId(id))
    return respond(notFound());
  storage.find(std::string(id), [&requirements, productName = std::move(productName),
                                 respond = std::move(respond)](Found found) {
    switch (found.outcome) {
    case Lookup::Absent: return respond(notFound());
    case Lookup::Failed: return respond(unavailable(found.problem));
    case Lookup::Found: break;
    }
    // Stored documents passed the upload check, so they parse and have
    // their hardware object.
    auto document = nlohmann::json::parse(found.document, nullptr, false);
    const Product &product = chooseProduct(requirements, productName);
    nlohmann::json report =
        reportJson(judgeScan(document.value("hardware", nlohmann::json::object()), product),
                   requirements, product);
    respond(jsonAnswer(http::status::ok,
                       report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
}

void audience(const Site &site, const Request &request, const std::string &client,
              const std::string &from, const std::string &to, Respond respond) {
  if (site.signIns->stopped(client)) {
    Response response =
        errorAnswer(http::status::too_many_requests, "too many failed sign-ins; wait a minute");
    response.set(http::field::retry_after, "60");
    return respond(response);
  }
  auto authorization = request[http::field::authorization];
  if (!site.adminTokens->accepts({authorization.data(), authorization.size()})) {
    site.signIns->failed(client);
    metrics::audienceSignInFailed();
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
                               "from must not be after to, and at most 366 days apart"));
  site.storage.rollup(
      *fromDay, *toDay,
      [&site, fromDay = *fromDay, toDay = *toDay, respond = std::move(respond)](Rollup rollup) {
        if (rollup.outcome == Reading::Failed)
          return respond(unavailable(rollup.problem));
        nlohmann::json figures =
            audienceJson(rollup.rows, site.requirements, fromDay, toDay, site.audienceMinCount);
        respond(jsonAnswer(http::status::ok,
                           figures.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      });
}

void checkHealth(Storage &storage, Respond respond) {
  storage.check([respond = std::move(respond)](Result<Health> health) {
    if (health.outcome == Health::Answers)
      return respond(jsonAnswer(http::status::ok, R"({"state":"ok"})"));
    std::fprintf(stderr, "storage: %s\n", health.problem.c_str());
    respond(errorAnswer(http::status::service_unavailable, "the scan store does not answer"));
  });
}
