#include "routes.h"

#include "audience_handler.h"
#include "digest.h"
#include "health_handler.h"
#include "metrics.h"
#include "pages.h"
#include "paths.h"
#include "scans.h"

#include <cctype>

namespace {

// A form-encoded text: "+" is a space, "%XX" a byte.
std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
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

std::string_view targetOf(const Request &request) {
  auto target = request.target();
  return {target.data(), target.size()};
}

// One request on its way to a handler.
struct Call {
  const Site &site;
  const Request &request;
  std::string_view path;
  const std::string &client;
  Respond &respond;
};

// The identifier in a scan's path, its report's suffix cut.
std::string_view scanId(std::string_view path) {
  path.remove_prefix(paths::scanPrefix.size());
  if (path.ends_with(paths::reportSuffix))
    path.remove_suffix(paths::reportSuffix.size());
  return path;
}

bool isReport(std::string_view path) {
  return path.starts_with(paths::scanPrefix) && path.ends_with(paths::reportSuffix);
}

// The HTML page a path names in all but its form: its language in another
// case ("/zh-TW/…", as BCP 47 writes it) or its slash left off
// ("/zh/pc-check/report"); none when the path is the page's own or no
// page's.
const Page *pageMisspelt(std::string_view path) {
  std::string canonical(path);
  std::size_t end = std::min(canonical.find('/', 1), canonical.size());
  std::string language = canonical.substr(std::min<std::size_t>(1, end), end - 1);
  for (char &c : language)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  if (languageOf(language))
    canonical.replace(1, language.size(), language);
  if (!canonical.ends_with('/'))
    canonical += '/';
  const Page *page = canonical == path ? nullptr : pageAt(canonical);
  return page && page->html() ? page : nullptr;
}

bool never(std::string_view) { return false; }
bool always(std::string_view) { return true; }

bool isAudiencePage(std::string_view path) {
  const Page *page = pageAt(path);
  return page && page->audience;
}

void serveAsset(Call &c) {
  const Asset *asset = c.site.assets.find(c.path);
  c.respond(asset ? assetAnswer(*asset, c.request)
                  : errorAnswer(http::status::not_found, "not found"));
}

// Sends a page's path in another form on to the page, query and all.
void redirectToPage(Call &c) {
  std::string_view target = targetOf(c.request);
  std::string_view query = target.substr(std::min(target.find('?'), target.size()));
  c.respond(permanentRedirect(pageMisspelt(c.path)->path + std::string(query)));
}

struct Route {
  std::string_view name;
  bool (*matches)(std::string_view path);
  // Whether the path, one the route takes, is the audience's: answered 404
  // while the audience is off, whatever the method.
  bool (*audienceOnly)(std::string_view path);
  // The methods the route takes, for the 405 and its Allow (HEAD goes
  // wherever GET does); empty: none, every request is answered 404.
  std::string_view allow;
  void (*serve)(Call &call);
};

// Tried in order; the first whose path test holds takes the request. The
// pages' paths, languages and gate are the page table's (pages.h).
const Route routes[] = {
    {"upload", [](std::string_view path) { return path == paths::upload; }, never, "POST",
     [](Call &c) { storeUpload(c.site.storage, c.site.rollup, c.request, std::move(c.respond)); }},
    {"report", isReport, never, "GET, HEAD",
     [](Call &c) {
       reportScan(c.site.storage, c.site.requirements, scanId(c.path),
                  queryValue(targetOf(c.request), "for"), std::move(c.respond));
     }},
    {"scan", [](std::string_view path) { return path.starts_with(paths::scanPrefix); }, never,
     "GET, HEAD, DELETE",
     [](Call &c) {
       if (c.request.method() == http::verb::delete_)
         return deleteScan(c.site.storage, c.site.rollup, scanId(c.path), std::move(c.respond));
       readScan(c.site.storage, scanId(c.path), std::move(c.respond));
     }},
    {"healthz", [](std::string_view path) { return path == paths::healthz; }, never, "GET, HEAD",
     [](Call &c) { checkHealth(c.site.storage, std::move(c.respond)); }},
    {"page",
     [](std::string_view path) {
       const Page *page = pageAt(path);
       return page && page->html() && !page->audience;
     },
     never, "GET, HEAD", serveAsset},
    {"asset",
     [](std::string_view path) {
       const Page *page = pageAt(path);
       return page && !page->html();
     },
     isAudiencePage, "GET, HEAD", serveAsset},
    {"audience", [](std::string_view path) { return path == paths::audience; }, always, "GET, HEAD",
     [](Call &c) {
       std::string_view target = targetOf(c.request);
       audience(c.site, c.request, c.client, queryValue(target, "from"), queryValue(target, "to"),
                std::move(c.respond));
     }},
    {"audience-page", isAudiencePage, always, "GET, HEAD", serveAsset},
    {"page-redirect", [](std::string_view path) { return pageMisspelt(path) != nullptr; },
     [](std::string_view path) { return pageMisspelt(path)->audience; }, "GET, HEAD",
     redirectToPage},
    {"other", always, never, "",
     [](Call &c) { c.respond(errorAnswer(http::status::not_found, "not found")); }},
};

const Route &routeOf(std::string_view path) {
  for (const Route &route : routes)
    if (route.matches(path))
      return route;
  return routes[std::size(routes) - 1];
}

bool allows(std::string_view allow, http::verb method) {
  // HEAD is answered wherever GET is, with GET's headers (respond.h).
  if (method == http::verb::head)
    method = http::verb::get;
  auto name = http::to_string(method);
  return allow.find(std::string_view(name.data(), name.size())) != std::string_view::npos;
}

// Gzips the answer where it is made: on the storage or audience thread
// that answers most requests, not on the network thread that sends it.
Respond gzippedWhereMade(const Request &request, Respond respond) {
  Request head{request.method(), request.target(), request.version()};
  head.set(http::field::accept_encoding, request[http::field::accept_encoding]);
  return [head = std::move(head), respond = std::move(respond)](Response response) {
    offerGzip(response, head);
    respond(std::move(response));
  };
}

} // namespace

Handler siteHandler(const Site &site) {
  return {[&site](const Request &request, const std::string &client, Respond respond) {
            respond = gzippedWhereMade(request, std::move(respond));
            std::string_view path = pathOf(targetOf(request));
            const Route &route = routeOf(path);
            if (route.audienceOnly(path) && !site.adminTokens)
              return respond(errorAnswer(http::status::not_found, "not found"));
            if (!route.allow.empty() && !allows(route.allow, request.method()))
              return respond(methodNotAllowed(route.allow));
            Call call{site, request, path, client, respond};
            route.serve(call);
          },
          [](std::string_view path) { return routeOf(path).name; },
          [&site] { site.storage.settle(); }};
}

Handler metricsHandler(Storage &storage) {
  return {[&storage](const Request &request, const std::string &, Respond respond) {
            std::string_view path = pathOf(targetOf(request));
            if (path != paths::metrics && path != paths::healthz)
              return respond(errorAnswer(http::status::not_found, "not found"));
            if (!allows("GET, HEAD", request.method()))
              return respond(methodNotAllowed("GET, HEAD"));
            if (path == paths::healthz)
              return checkHealth(storage, std::move(respond));
            Response response{http::status::ok, 11};
            response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            response.set(http::field::cache_control, "no-store");
            response.body() = metrics::exposition();
            respond(std::move(response));
          },
          [](std::string_view path) {
            return path == paths::healthz ? std::string_view("healthz")
                                          : std::string_view("metrics");
          },
          [&storage] { storage.settle(); }};
}
