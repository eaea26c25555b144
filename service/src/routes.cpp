#include "routes.h"

#include "metrics.h"
#include "scans.h"

namespace {

constexpr std::string_view uploadPath = "/api/device-check/scans";
constexpr std::string_view scanPrefix = "/api/device-check/scans/";
constexpr std::string_view reportSuffix = "/report";
constexpr std::string_view audiencePath = "/api/device-check/audience";

bool isAudiencePage(std::string_view path) {
  return path == "/pc-check/audience/" || path == "/zh/pc-check/audience/" ||
         path.starts_with("/pc-check/assets/audience.");
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A form-encoded text: "+" is a space, "%XX" a byte.
std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
               hexDigit(text[i + 2]) >= 0) {
      out += char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of the query parameter `name` in `target`, decoded; "" when
// absent.
std::string queryValue(std::string_view target, std::string_view name) {
  std::size_t question = target.find('?');
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t equals = pair.find('=');
    if (formDecode(pair.substr(0, equals)) == name)
      return equals == std::string_view::npos ? "" : formDecode(pair.substr(equals + 1));
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return "";
}

} // namespace

void route(const Site &site, const Request &request, const std::string &client, Respond respond) {
  auto target = request.target();
  std::string_view path = pathOf({target.data(), target.size()});
  http::verb method = request.method();
  // HEAD is answered wherever GET is, with GET's headers (respond.h).
  bool get = method == http::verb::get || method == http::verb::head;

  if (path == uploadPath)
    return method == http::verb::post ? storeUpload(site.storage, request, std::move(respond))
                                      : respond(methodNotAllowed("POST"));
  if (path.starts_with(scanPrefix) && path.ends_with(reportSuffix)) {
    std::string_view id =
        path.substr(scanPrefix.size(), path.size() - scanPrefix.size() - reportSuffix.size());
    if (!get)
      return respond(methodNotAllowed("GET, HEAD"));
    return reportScan(site.storage, site.requirements, id,
                      queryValue({target.data(), target.size()}, "for"), std::move(respond));
  }
  if (path.starts_with(scanPrefix)) {
    std::string_view id = path.substr(scanPrefix.size());
    if (get)
      return readScan(site.storage, id, std::move(respond));
    if (method == http::verb::delete_)
      return deleteScan(site.storage, id, std::move(respond));
    return respond(methodNotAllowed("GET, HEAD, DELETE"));
  }
  // The audience exists only where the vendor set tokens; its page is then
  // served like any asset below.
  if ((path == audiencePath || isAudiencePage(path)) && !site.adminTokens)
    return respond(errorAnswer(http::status::not_found, "not found"));
  if (path == audiencePath) {
    if (!get)
      return respond(methodNotAllowed("GET, HEAD"));
    std::string_view whole(target.data(), target.size());
    return audience(site, request, client, queryValue(whole, "from"), queryValue(whole, "to"),
                    std::move(respond));
  }
  if (path == "/healthz")
    return get ? checkHealth(site.storage, std::move(respond))
               : respond(methodNotAllowed("GET, HEAD"));
  if (const Asset *asset = site.assets.find(path))
    return respond(get ? assetAnswer(*asset, request) : methodNotAllowed("GET, HEAD"));
  respond(errorAnswer(http::status::not_found, "not found"));
}

std::string_view routeOf(std::string_view path) {
  if (path == uploadPath)
    return "upload";
  if (path.starts_with(scanPrefix))
    return path.ends_with(reportSuffix) ? "report" : "scan";
  if (path == "/healthz")
    return "healthz";
  if (path.ends_with("/pc-check/report/"))
    return "page";
  if (path.starts_with("/pc-check/assets/"))
    return "asset";
  if (path == audiencePath)
    return "audience";
  if (isAudiencePage(path))
    return "audience-page";
  return "other";
}

Response metricsAnswer(const Request &request) {
  auto target = request.target();
  if (pathOf({target.data(), target.size()}) != "/metrics")
    return errorAnswer(http::status::not_found, "not found");
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    return methodNotAllowed("GET, HEAD");
  Response response{http::status::ok, 11};
  response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = metrics::exposition();
  return response;
}
