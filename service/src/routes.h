// What the service answers: the upload API, the report page and its assets,
// and the health check. Knows nothing of sockets.
#pragma once

#include "storage.h"

#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Site {
  Storage &storage;
  std::string assets;                     // report.html, report.mjs, verdict.mjs, report.css
  std::string requirements;               // requirements.json
  bool tls = false;                       // answers carry HSTS
  std::optional<std::chrono::hours> keep; // none: scans are kept forever
};

constexpr std::size_t maxUploadBytes = 64 * 1024;

// Answers one request. `respond` is called once, perhaps on another thread
// (an upload is answered when its transaction is durable).
void route(const Site &site, const Request &request, std::function<void(Response)> respond);

// The request's path for the access log: without the host of an
// absolute-form target, a scan identifier replaced by "{id}", anything
// unprintable escaped, and cut at 200 characters.
std::string logPath(std::string_view target);
