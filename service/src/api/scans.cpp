#include "scans.h"

#include "answer.h"
#include "metrics.h"
#include "upload_check.h"

#include <nlohmann/json.hpp>

namespace {

Response notFound() { return errorAnswer(http::status::not_found, "not found"); }

// The facets of a profile as `rollup` judges them, for the storage.
FacetsOf facetsOf(Rollup &rollup) {
  return [&rollup](const std::string &profile) { return rollup.facets(profile); };
}

} // namespace

void storeUpload(Storage &storage, Rollup &rollup, const Request &request, Respond respond) {
  if (!isJson(view(request[http::field::content_type])) ||
      !isIdentity(view(request[http::field::content_encoding])))
    return respond(
        errorAnswer(http::status::unsupported_media_type, "the upload must be application/json"));
  Result<nlohmann::json> document = readUploadDocument(request.body());
  if (document.failed())
    return respond(errorAnswer(http::status::bad_request, document.reason()));
  // Judged here, on the network thread: the writer is one thread, and
  // every upload waits for it.
  std::string profile = profileOf(*document);
  std::vector<std::string> facets = rollup.facets(profile);
  storage.insert((*document)["scanId"].get<std::string>(), request.body(),
                 {std::move(profile), std::move(facets)},
                 [respond = std::move(respond)](Result<Insertion> inserted) {
                   if (inserted.failed())
                     return respond(storageUnavailable(inserted.reason()));
                   switch (*inserted) {
                   case Insertion::Stored: metrics::uploadStored(); [[fallthrough]];
                   case Insertion::Retried:
                     return respond(jsonAnswer(http::status::ok, R"({"state":"stored"})"));
                   case Insertion::Conflict:
                     return respond(
                         errorAnswer(http::status::conflict, "a scan with this identifier exists"));
                   }
                 });
}

void readScan(Storage &storage, std::string_view id, Respond respond) {
  if (!isScanId(id))
    return respond(notFound());
  storage.find(std::string(id), [respond = std::move(respond)](Result<Stored> found) {
    if (found.failed())
      return respond(storageUnavailable(found.reason()));
    respond(*found ? jsonAnswer(http::status::ok, std::move(**found)) : notFound());
  });
}

void deleteScan(Storage &storage, Rollup &rollup, std::string_view id, Respond respond) {
  if (!isScanId(id))
    return respond(notFound());
  storage.remove(std::string(id), facetsOf(rollup),
                 [respond = std::move(respond)](Result<Removal> removed) {
                   if (removed.failed())
                     return respond(storageUnavailable(removed.reason()));
                   respond(*removed == Removal::Removed
                               ? jsonAnswer(http::status::ok, R"({"state":"deleted"})")
                               : notFound());
                 });
}

void reportScan(Storage &storage, const Requirements &requirements, std::string_view id,
                std::string productName, Respond respond) {
  if (!isScanId(id))
    return respond(notFound());
  storage.find(std::string(id), [&requirements, productName = std::move(productName),
                                 respond = std::move(respond)](Result<Stored> found) {
    if (found.failed())
      return respond(storageUnavailable(found.reason()));
    if (!*found)
      return respond(notFound());
    // Stored documents passed the upload check, so they parse and have
    // their hardware object.
    auto document = nlohmann::json::parse(**found, nullptr, false);
    const Product &product = chooseProduct(requirements, productName);
    nlohmann::json report =
        reportJson(judgeScan(document.value("hardware", nlohmann::json::object()), product),
                   requirements, product);
    respond(jsonAnswer(http::status::ok,
                       report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
}
