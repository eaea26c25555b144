#include "routes.h"

#include "scans.h"

namespace {

constexpr std::string_view uploadPath = "/api/device-check/scans";
constexpr std::string_view scanPrefix = "/api/device-check/scans/";

} // namespace

void route(const Site &site, const Request &request, Respond respond) {
  auto target = request.target();
  std::string_view path = pathOf({target.data(), target.size()});
  http::verb method = request.method();
  // HEAD is answered wherever GET is, with GET's headers (respond.h).
  bool get = method == http::verb::get || method == http::verb::head;

  if (path == uploadPath)
    return method == http::verb::post ? storeUpload(site.storage, request, std::move(respond))
                                      : respond(methodNotAllowed("POST"));
  if (path.starts_with(scanPrefix)) {
    std::string_view id = path.substr(scanPrefix.size());
    if (get)
      return readScan(site.storage, id, std::move(respond));
    if (method == http::verb::delete_)
      return deleteScan(site.storage, id, std::move(respond));
    return respond(methodNotAllowed("GET, HEAD, DELETE"));
  }
  if (path == "/healthz")
    return get ? checkHealth(site.storage, std::move(respond))
               : respond(methodNotAllowed("GET, HEAD"));
  if (const Asset *asset = site.assets.find(path))
    return respond(get ? assetAnswer(*asset, request) : methodNotAllowed("GET, HEAD"));
  respond(errorAnswer(http::status::not_found, "not found"));
}
