#include "server.h"

#include "handshakes.h"
#include "metrics.h"
#include "tls_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

bool trusted(const Limits &limits, const net::ip::address &peer) {
  return std::find(limits.trustedProxies.begin(), limits.trustedProxies.end(), peer) !=
         limits.trustedProxies.end();
}

// The client a request comes from: the peer, or the address a trusted
// proxy names in X-Real-IP.
std::string clientOf(const Limits &limits, const net::ip::address &peer, const Request &request) {
  if (trusted(limits, peer)) {
    beast::error_code ec;
    auto named = net::ip::make_address(std::string(request["X-Real-IP"]), ec);
    if (!ec)
      return named.to_string();
  }
  return peer.to_string();
}

// Open connections, in all and by client address.
class Tally {
public:
  explicit Tally(const Limits &limits) : limits_(limits) {}

  // True, and counted, when one more connection from `client` is allowed.
  bool admit(const net::ip::address &client) {
    std::lock_guard lock(mutex_);
    std::size_t &fromClient = byClient_[client];
    std::size_t cap = trusted(limits_, client) ? limits_.connections : limits_.connectionsPerClient;
    if (total_ >= limits_.connections || fromClient >= cap) {
      if (fromClient == 0)
        byClient_.erase(client);
      return false;
    }
    ++total_;
    ++fromClient;
    return true;
  }

  void leave(const net::ip::address &client) {
    std::lock_guard lock(mutex_);
    --total_;
    if (--byClient_[client] == 0)
      byClient_.erase(client);
  }

private:
  const Limits &limits_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<net::ip::address, std::size_t> byClient_;
};

// What every session shares.
struct Shared {
  const Site &site;
  const Limits &limits;
  Tally tally;
  std::atomic<bool> draining{false};
  std::atomic<int> inFlight{0}; // requests whose head arrived and whose answer is not sent
};

using Clock = std::chrono::steady_clock;

// The answer to a request the parser refused; none when the peer went away
// or ran out of time, which gets no answer.
std::optional<http::status> refused(const beast::error_code &ec) {
  if (ec == http::error::header_limit)
    return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit)
    return http::status::payload_too_large;
  bool parser = ec && &ec.category() == &beast::error_code(http::error::bad_method).category();
  if (parser && ec != http::error::end_of_stream && ec != http::error::partial_message)
    return http::status::bad_request;
  return std::nullopt;
}

// Framing that two parsers could read two ways is refused outright.
bool ambiguousFraming(const Request &head) {
  std::size_t lengths = head.count(http::field::content_length);
  std::size_t encodings = head.count(http::field::transfer_encoding);
  if (lengths > 1 || encodings > 1 || (lengths && encodings))
    return true;
  if (encodings) {
    std::string coding(head[http::field::transfer_encoding]);
    for (char &c : coding)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    return coding != "chunked";
  }
  return false;
}

template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
  // `metricsOnly`: a session of the metrics listener, which answers
  // /metrics and nothing else.
  template <class... Context>
  Session(Shared &shared, bool metricsOnly, tcp::socket socket, net::ip::address client,
          Context &...context)
      : shared_(shared), metricsOnly_(metricsOnly), stream_(std::move(socket), context...),
        client_(client) {
    metrics::connectionOpened();
  }

  ~Session() {
    if (busy_)
      --shared_.inFlight;
    shared_.tally.leave(client_);
    metrics::connectionClosed();
  }

  void start() {
    if constexpr (tls) {
      lowest().expires_after(shared_.limits.handshake);
      ++handshakes::underWay;
      stream_.async_handshake([self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        --handshakes::underWay;
        if (ec)
          return self->close();
        self->readHead();
      });
    } else {
      readHead();
    }
  }

private:
  beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream_); }

  void readHead() {
    if (shared_.draining)
      return close();
    parser_.emplace();
    parser_->header_limit(std::uint32_t(shared_.limits.headerBytes));
    parser_->body_limit(maxUploadBytes);
    lowest().expires_after(shared_.limits.head);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    if (auto status = refused(ec))
      return refuse(*status);
    if (ec)
      return close(); // gone, or too slow
    start_ = Clock::now();
    busy_ = true;
    ++shared_.inFlight;
    if (ambiguousFraming(parser_->get()))
      return refuse(http::status::bad_request);
    lowest().expires_after(shared_.limits.body);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (auto status = refused(ec))
      return refuse(*status);
    if (ec)
      return close();
    request_ = parser_->release();
    if (metricsOnly_)
      return write(metricsAnswer(request_));
    auto self = this->shared_from_this();
    route(shared_.site, request_, clientOf(shared_.limits, client_, request_),
          [self](Response response) {
            // Storage answers from its own thread: back to this session's strand.
            net::post(self->stream_.get_executor(),
                      [self, response = std::move(response)]() mutable {
                        self->write(std::move(response));
                      });
          });
  }

  // Answers a request that cannot be read, then closes the connection.
  void refuse(http::status status) {
    if (!busy_) {
      start_ = Clock::now();
      busy_ = true;
      ++shared_.inFlight;
    }
    // As much of the head as was read names the request in the answer's
    // log line (the parser fills the request line before the fields).
    request_ = {};
    if (parser_)
      request_.base() = parser_->get().base();
    write(refusal(status));
  }

  void write(Response response) {
    finish(response, request_, tls);
    response_ = std::make_unique<Response>(std::move(response));
    lowest().expires_after(shared_.limits.body);
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        self->onWritten(ec);
                      });
  }

  void onWritten(beast::error_code ec) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    auto target = request_.target();
    metrics::requestAnswered(metricsOnly_ ? "metrics"
                                          : routeOf(pathOf({target.data(), target.size()})),
                             response_->result_int(), ms / 1000);
    std::string line = logLine(clientOf(shared_.limits, client_, request_), request_,
                               response_->result_int(), response_->body().size(), ms);
    std::fprintf(stderr, "%s\n", line.c_str());
    busy_ = false;
    --shared_.inFlight;
    bool again = !ec && response_->keep_alive();
    response_.reset();
    if (again)
      return readHead();
    close();
  }

  void close() {
    if constexpr (tls) {
      lowest().expires_after(std::chrono::seconds(1));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->linger();
      });
    } else {
      beast::error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      lowest().close();
    }
  }

  // Reads and drops what the peer still sends, until it closes or for a
  // second: closing with its bytes unread would reset the connection and
  // could destroy the answer before the peer read it (a refused upload
  // whose body is still arriving).
  void linger() {
    static thread_local char dropped[4096];
    lowest().async_read_some(net::buffer(dropped),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec)
                                 return self->lowest().close();
                               self->linger();
                             });
  }

  Shared &shared_;
  bool metricsOnly_;
  Stream stream_;
  net::ip::address client_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  std::unique_ptr<Response> response_;
  Clock::time_point start_;
  bool busy_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
  // `tls` none: plain HTTP. `metricsOnly`: the metrics listener.
  Listener(net::io_context &context, Shared &shared, std::optional<net::ssl::context> &tls,
           bool metricsOnly = false)
      : context_(context), acceptor_(context), shared_(shared), tls_(tls),
        metricsOnly_(metricsOnly) {}

  // `shared`: one of several listeners on the same port, each with its
  // own thread, among which the kernel spreads the new connections.
  bool listen(const tcp::endpoint &endpoint, beast::error_code &ec, bool shared = false) {
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
      acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && shared)
      acceptor_.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
    if (!ec)
      acceptor_.bind(endpoint, ec);
    if (!ec)
      acceptor_.listen(net::socket_base::max_listen_connections, ec);
    return !ec;
  }

  tcp::endpoint local() const { return acceptor_.local_endpoint(); }

  // Each connection stays on this listener's thread: no strand, no
  // hand-over between threads on its way.
  // The peer's address comes with the connection (no getpeername).
  void accept() {
    acceptor_.async_accept(context_, peer_,
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             self->onAccept(ec, std::move(socket));
                           });
  }

  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

private:
  void onAccept(beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open())
      return;
    if (!ec) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto client = peer_.address();
      if (shared_.tally.admit(client)) {
        if (tls_ && !metricsOnly_)
          std::make_shared<Session<TlsStream>>(shared_, false, std::move(socket), client, *tls_)
              ->start();
        else
          std::make_shared<Session<beast::tcp_stream>>(shared_, metricsOnly_, std::move(socket),
                                                       client)
              ->start();
      } else {
        metrics::connectionRefused();
      }
    }
    accept();
  }

  net::io_context &context_;
  tcp::acceptor acceptor_;
  tcp::endpoint peer_; // of the connection being accepted
  Shared &shared_;
  std::optional<net::ssl::context> &tls_;
  bool metricsOnly_;
};

using Contexts = std::vector<std::unique_ptr<net::io_context>>;

// Stops every loop once nothing is in flight, or at `deadline`.
void stopWhenDrained(Contexts &contexts, Shared &shared, Clock::time_point deadline) {
  auto timer =
      std::make_shared<net::steady_timer>(*contexts.front(), std::chrono::milliseconds(50));
  timer->async_wait([&contexts, &shared, deadline, timer](beast::error_code) {
    if (shared.inFlight == 0 || Clock::now() >= deadline) {
      for (auto &context : contexts)
        context->stop();
      return;
    }
    stopWhenDrained(contexts, shared, deadline);
  });
}

// Deletes what is older than the site keeps, now and every hour.
void forgetOldScans(net::io_context &context, const Site &site) {
  if (!site.keep)
    return;
  site.storage.forgetBefore(std::chrono::system_clock::now() - *site.keep);
  auto timer = std::make_shared<net::steady_timer>(context, std::chrono::hours(1));
  timer->async_wait([&context, &site, timer](beast::error_code ec) {
    if (!ec)
      forgetOldScans(context, site);
  });
}

} // namespace

bool serve(const Site &site, const tcp::endpoint &endpoint, std::optional<net::ssl::context> tls,
           const std::optional<tcp::endpoint> &metricsEndpoint, const Limits &limits, int threads,
           std::chrono::seconds drain) {
  Shared shared{site, limits, Tally(limits)};
  {
    // One loop per thread, each with a listener of its own on the port.
    Contexts contexts;
    std::vector<std::shared_ptr<Listener>> listeners;
    tcp::endpoint bound = endpoint;
    for (int i = 0; i < std::max(1, threads); ++i) {
      contexts.push_back(std::make_unique<net::io_context>(1));
      listeners.push_back(std::make_shared<Listener>(*contexts.back(), shared, tls));
      beast::error_code ec;
      if (!listeners.back()->listen(bound, ec, true)) {
        std::cerr << "cannot listen on " << bound << ": " << ec.message() << "\n";
        return false;
      }
      bound = listeners.back()->local(); // port 0: the others join the port it got
    }
    net::io_context &first = *contexts.front();
    std::cout << "listening on " << bound << std::endl;
    for (auto &listener : listeners)
      listener->accept();
    std::optional<net::ssl::context> noTls;
    auto metricsListener = std::make_shared<Listener>(first, shared, noTls, true);
    if (metricsEndpoint) {
      beast::error_code ec;
      if (!metricsListener->listen(*metricsEndpoint, ec)) {
        std::cerr << "cannot listen on " << *metricsEndpoint << ": " << ec.message() << "\n";
        return false;
      }
      std::cout << "metrics on " << metricsListener->local() << std::endl;
      metricsListener->accept();
    }
    forgetOldScans(first, site);

    net::signal_set signals(first, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code, int) {
      // Each acceptor is closed on its own thread.
      for (std::size_t i = 0; i < contexts.size(); ++i)
        net::post(*contexts[i], [listener = listeners[i]] { listener->stop(); });
      metricsListener->stop();
      shared.draining = true;
      stopWhenDrained(contexts, shared, Clock::now() + drain);
    });

    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < contexts.size(); ++i)
      pool.emplace_back([&context = *contexts[i]] {
        // Runs until stopped, even while it has nothing to do.
        auto busy = net::make_work_guard(context);
        context.run();
      });
    {
      auto busy = net::make_work_guard(first);
      first.run();
    }
    for (std::thread &thread : pool)
      thread.join();
    // Answers still on their way from storage must find the loops alive.
    site.storage.settle();
  }
  return true;
}
