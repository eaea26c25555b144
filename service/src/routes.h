// What the service answers: picks the handler for a request's path and
// method. Knows nothing of sockets.
#pragma once

#include "admin.h"
#include "assets.h"
#include "requirements.h"
#include "respond.h"
#include "storage.h"

#include <chrono>
#include <functional>
#include <optional>

struct Site {
  Storage &storage;
  const Assets &assets;
  const Requirements &requirements;
  const AdminTokens *adminTokens = nullptr; // none: no audience routes
  SignInLimiter *signIns = nullptr;
  std::int64_t audienceMinCount = 10;
  std::optional<std::chrono::hours> keep = std::nullopt; // none: scans are kept forever
};

// Called once with the answer, perhaps on a storage thread (an upload is
// answered when its transaction is durable).
using Respond = std::function<void(Response)>;

// Answers one request from `client` (the address limits apply to); the
// server finishes the answer (respond.h).
void route(const Site &site, const Request &request, const std::string &client, Respond respond);

// The route template a path falls under, for the metrics: "upload",
// "scan", "report", "healthz", "page", "asset" or "other".
std::string_view routeOf(std::string_view path);

// The metrics listener's one answer: /metrics in the Prometheus text format.
Response metricsAnswer(const Request &request);
