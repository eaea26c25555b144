// What a session serves: a handler answers each request it reads, and
// names the route the request took for the metrics and the log. The
// session knows nothing of what lies behind it.
#pragma once

#include "respond.h"

#include <functional>
#include <string>
#include <string_view>

// Called once with the answer, perhaps on a storage thread (an upload is
// answered when its transaction is durable).
using Respond = std::function<void(Response)>;

struct Handler {
  // Answers one request from `client` (the address limits apply to).
  std::function<void(const Request &request, const std::string &client, Respond respond)> serve;
  // The route template a path falls under: few values, never a raw path.
  std::function<std::string_view(std::string_view path)> routeName;
  // Returns once every answer begun has been handed to its Respond; none:
  // every answer is given before serve() returns.
  std::function<void()> settle;
};
