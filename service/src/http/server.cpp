#include "server.h"

#include "listener.h"
#include "log.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

// The metrics listener's own cap: a scraper or two and a health check.
constexpr std::size_t monitoringConnections = 64;
using Contexts = std::vector<std::unique_ptr<net::io_context>>;

// "address:port" as the log shows an endpoint.
std::string endpointText(const tcp::endpoint &endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

// Stops every loop once nothing is in flight, or at `deadline`.
void stopWhenDrained(Contexts &contexts, Sessions &sessions, Clock::time_point deadline) {
  auto timer =
      std::make_shared<net::steady_timer>(*contexts.front(), std::chrono::milliseconds(50));
  timer->async_wait([&contexts, &sessions, deadline, timer](boost::beast::error_code) {
    if (sessions.inFlight == 0 || Clock::now() >= deadline) {
      for (auto &context : contexts)
        context->stop();
      return;
    }
    stopWhenDrained(contexts, sessions, deadline);
  });
}

} // namespace

namespace {

using Listeners = std::vector<std::shared_ptr<Listener>>;

// One loop per thread, each with a listener of its own on the port; false
// (logged) when the port cannot be had.
bool listenOnEach(Contexts &contexts, Listeners &listeners, Sessions &sessions,
                  const Handler &handler, net::ssl::context *tls, tcp::endpoint bound,
                  int threads) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    contexts.push_back(std::make_unique<net::io_context>(1));
    listeners.push_back(std::make_shared<Listener>(*contexts.back(), sessions, handler, tls));
    boost::beast::error_code ec;
    if (!listeners.back()->listen(bound, ec, true)) {
      logFailure("cannot listen on " + endpointText(bound), ec.message());
      return false;
    }
    bound = listeners.back()->local(); // port 0: the others join the port it got
  }
  for (auto &listener : listeners)
    listener->accept();
  return true;
}

// Runs every loop, the first on this thread, until each is stopped.
void runLoops(Contexts &contexts) {
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < contexts.size(); ++i)
    pool.emplace_back([&context = *contexts[i]] {
      // Runs until stopped, even while it has nothing to do.
      auto busy = net::make_work_guard(context);
      context.run();
    });
  {
    auto busy = net::make_work_guard(*contexts.front());
    contexts.front()->run();
  }
  for (std::thread &thread : pool)
    thread.join();
}

} // namespace

bool serve(const Handler &handler, const tcp::endpoint &endpoint, net::ssl::context *tls,
           const Handler &metrics, const std::optional<tcp::endpoint> &metricsEndpoint,
           const Limits &limits, int threads, std::chrono::seconds drain) {
  Sessions sessions{limits, ConnectionCaps(limits)};
  Limits monitoringLimits = limits;
  monitoringLimits.connections = monitoringConnections;
  monitoringLimits.connectionsPerClient = monitoringConnections;
  Sessions monitoring{monitoringLimits, ConnectionCaps(monitoringLimits)};
  {
    Contexts contexts;
    Listeners listeners;
    if (!listenOnEach(contexts, listeners, sessions, handler, tls, endpoint, threads))
      return false;
    net::io_context &first = *contexts.front();
    // Monitoring has room of its own: a public crowd that fills its caps
    // never keeps a scrape or a health check out.
    auto metricsListener = std::make_shared<Listener>(first, monitoring, metrics, nullptr);
    if (metricsEndpoint) {
      boost::beast::error_code ec;
      if (!metricsListener->listen(*metricsEndpoint, ec)) {
        logFailure("cannot listen on " + endpointText(*metricsEndpoint), ec.message());
        return false;
      }
      metricsListener->accept();
    }

    net::signal_set signals(first, SIGINT, SIGTERM);
    signals.async_wait([&](boost::beast::error_code, int) {
      // Each acceptor is closed on its own thread.
      for (std::size_t i = 0; i < contexts.size(); ++i)
        net::post(*contexts[i], [listener = listeners[i]] { listener->stop(); });
      metricsListener->stop();
      sessions.draining = true;
      monitoring.draining = true;
      stopWhenDrained(contexts, sessions, Clock::now() + drain);
    });
    // Ready only now: a stop asked from here on is taken in order, never by
    // the signal's default action.
    std::cout << "listening on " << listeners.front()->local() << std::endl;
    if (metricsEndpoint)
      std::cout << "metrics on " << metricsListener->local() << std::endl;
    runLoops(contexts);
    // Answers still on their way from storage must find the loops alive.
    if (handler.settle)
      handler.settle();
  }
  return true;
}

// With many TLS handshakes under way, uploads are a few milliseconds off:
// waiting that long lets one flush to disk serve them all where each would
// pay for its own. With few, nothing is worth the wait.
std::chrono::milliseconds uploadLinger() {
  constexpr int many = 16;
  return handshakes::underWay >= many ? std::chrono::milliseconds(5) : std::chrono::milliseconds(0);
}
