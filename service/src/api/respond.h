// Every answer the service sends, its refusals of unreadable requests
// included, is made and finished here: one error shape, the cache policy,
// the security headers, the API's content coding, HEAD, keep-alive, and
// the access log line.
#pragma once

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A JSON answer, never cached.
Response jsonAnswer(http::status status, std::string body);

// The one error shape: {"error":"TEXT"}, never cached.
Response errorAnswer(http::status status, std::string_view text);

// 503 with `text`, and a Retry-After of five seconds: the checker retries.
Response unavailable(std::string_view text);

// The storage failed: logged with the engine's word and counted, answered
// 503 so that the checker retries.
Response storageUnavailable(const std::string &reason);

// Beast's text (a header's value, a target) as a standard view.
inline std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

// 405, naming in Allow the methods the path answers.
Response methodNotAllowed(std::string_view allow);

// 308 to `location` (a path, perhaps with a query): the method is kept.
Response permanentRedirect(std::string location);

// The answer to a request the parser refused (too large, malformed): the
// connection is closed after it.
Response refusal(http::status status);

// Adds what every answer carries (HSTS under `tls`, nosniff, the content
// policy) and fits the answer to `request`: its version and keep-alive,
// an API answer's body gzipped when the request takes gzip, and no body
// for HEAD, whose headers stay those of GET. `request` may be empty when
// the parser refused the head.
void finish(Response &response, const Request &request, bool tls);

// An API answer's body gzipped when `request` takes gzip, as finish() does
// it; done early, by whoever made the answer, finish() leaves it be.
void offerGzip(Response &response, const Request &request);

// One access-log line: time, client, method, path, status, bytes, time
// taken. Never a scan's identifier or contents.
std::string accessLogLine(std::string_view client, const Request &request, unsigned status,
                          std::size_t bodyBytes, double milliseconds, bool delivered = true);

// The request's path for the access log: without the host of an
// absolute-form target, a scan identifier replaced by "{id}", anything
// unprintable escaped, and cut at 200 characters.
std::string logPath(std::string_view target);

// The path of an origin-form or absolute-form target, without the query.
// Some clients send the absolute form inside a proxy tunnel.
std::string_view pathOf(std::string_view target);
