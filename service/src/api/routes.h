// Which handler answers a request: one table of routes, each a path test,
// the methods it takes and its handler, that also names the route for the
// metrics and the log. Knows nothing of sockets.
#pragma once

#include "handler.h"
#include "site.h"

// Serves `site`: the API, the pages and the health check.
Handler siteHandler(const Site &site);

// Serves /metrics in the Prometheus text format and /healthz, and nothing
// else: the metrics listener's handler, for the operator's monitoring.
Handler metricsHandler(Storage &storage);
