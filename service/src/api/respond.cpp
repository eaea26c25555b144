#include "respond.h"

#include "compress.h"
#include "log.h"
#include "metrics.h"
#include "paths.h"
#include "request_limits.h"

#include <cstdio>
#include <ctime>

namespace {

// Scripts, styles and requests only from the service itself; nothing
// inline, no frames, no forms elsewhere. On every answer: an API answer
// opened as a page gets no more.
constexpr const char *contentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Below this a body gains less from gzip than its wrapper and the time cost.
constexpr std::size_t minGzipBytes = 256;
// zlib's default: most of the best level's saving in a fraction of its time,
// spent on every answer.
constexpr int answerGzipLevel = 6;

std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

} // namespace

// An API answer's body, gzipped for a client that takes it. Pages and
// assets carry a gzip form made once at start (assets.h) and are left be.
void offerGzip(Response &response, const Request &request) {
  if (!pathOf(view(request.target())).starts_with(paths::api))
    return;
  response.set(http::field::vary, "Accept-Encoding");
  if (response.body().size() < minGzipBytes ||
      response.find(http::field::content_encoding) != response.end() ||
      !takesGzip(view(request[http::field::accept_encoding])))
    return;
  Result<std::string> packed = gzipOf(response.body(), answerGzipLevel);
  if (packed.failed()) {
    logFailure("gzip", packed.reason());
    return; // the plain body serves as well
  }
  if (packed->size() >= response.body().size())
    return;
  response.body() = std::move(*packed);
  response.set(http::field::content_encoding, "gzip");
  // A strong tag names one representation's bytes: the gzip form has its own.
  std::string etag(view(response[http::field::etag]));
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
    response.set(http::field::etag, etag.insert(etag.size() - 1, "-gzip"));
}

Response jsonAnswer(http::status status, std::string body) {
  Response response{status, 11};
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  return response;
}

Response errorAnswer(http::status status, std::string_view text) {
  return jsonAnswer(status, "{\"error\":" + jsonString(text) + "}");
}

Response unavailable(std::string_view text) {
  Response response = errorAnswer(http::status::service_unavailable, text);
  response.set(http::field::retry_after, "5");
  return response;
}

Response storageUnavailable(const std::string &reason) {
  logFailure("storage", reason);
  metrics::storageFailed();
  return unavailable("the scan store is unavailable");
}

Response methodNotAllowed(std::string_view allow) {
  Response response = errorAnswer(http::status::method_not_allowed, "method not allowed");
  response.set(http::field::allow, boost::beast::string_view(allow.data(), allow.size()));
  return response;
}

Response permanentRedirect(std::string location) {
  Response response{http::status::permanent_redirect, 11};
  response.set(http::field::location, location);
  // A day: browsers keep a permanent redirect, and a move of the pages
  // should still reach them.
  response.set(http::field::cache_control, "max-age=86400");
  return response;
}

Response refusal(http::status status) {
  std::string text = "the request cannot be read";
  if (status == http::status::payload_too_large)
    text = "the upload is larger than " + std::to_string(maxUploadBytes / 1024) + " KiB";
  else if (status == http::status::request_header_fields_too_large)
    text = "the request head is too large";
  Response response = errorAnswer(status, text);
  response.keep_alive(false);
  return response;
}

void finish(Response &response, const Request &request, bool tls) {
  bool close = response.find(http::field::connection) != response.end() && !response.keep_alive();
  response.version(request.version() ? request.version() : 11);
  response.keep_alive(!close && request.keep_alive());
  if (tls)
    response.set(http::field::strict_transport_security, "max-age=31536000");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Content-Security-Policy", contentPolicy);
  response.set("Referrer-Policy", "no-referrer");
  if (response.result() == http::status::not_modified) {
    response.body().clear();
    response.erase(http::field::content_length);
    return;
  }
  offerGzip(response, request);
  response.prepare_payload();
  if (request.method() == http::verb::head)
    response.body().clear(); // Content-Length stays that of the GET
}

std::string accessLogLine(std::string_view client, const Request &request, unsigned status,
                          std::size_t bodyBytes, double milliseconds, bool delivered) {
  std::time_t now = std::time(nullptr);
  // Each I/O thread logs its own answers: gmtime's one buffer would be
  // shared between them.
  std::tm parts{};
  gmtime_r(&now, &parts);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &parts);
  // A head the parser refused has neither method nor target.
  auto method = request.method_string();
  auto target = request.target();
  std::string shownMethod = method.empty() ? "-" : std::string(method);
  std::string path = target.empty() ? "-" : logPath({target.data(), target.size()});
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %u %zu %.1fms", status, bodyBytes, milliseconds);
  // An answer the client never took (it went away, or read too slowly
  // until the deadline) is not one it got.
  return std::string(time) + " " + std::string(client) + " " + shownMethod + " " + path + numbers +
         (delivered ? "" : " undelivered");
}

std::string_view pathOf(std::string_view target) {
  if (std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && !target.starts_with('/')) {
    std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

std::string logPath(std::string_view target) {
  std::string_view path = pathOf(target);
  std::string shown;
  if (path.starts_with(paths::scanPrefix)) {
    path = path.substr(paths::scanPrefix.size());
    shown = std::string(paths::scanPrefix) + "{id}";
    path = path.substr(std::min(path.find('/'), path.size()));
  }
  for (char c : path) {
    if (shown.size() >= 200)
      break;
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte >= 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}
