// One HTTP(S) connection: reads each request under the limits' deadlines,
// hands it to its handler, writes the answer, logs it, and closes in
// order. Kept alive by its own pending operations.
#pragma once

#include "admission.h"
#include "connection_limits.h"
#include "handler.h"
#include "handshakes.h"
#include "log.h"
#include "metrics.h"
#include "tls_stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

// What every session of one server shares.
struct Sessions {
  const Limits &limits;
  ConnectionCaps caps;
  std::atomic<bool> draining{false};
  std::atomic<int> inFlight{0}; // requests whose head arrived and whose answer is not sent
};

// The answer to a request the parser could not read; none when the peer
// went away or ran out of time, which gets no answer.
std::optional<http::status> unreadable(const boost::beast::error_code &ec);

// Framing that two parsers could read two ways is refused outright.
bool ambiguousFraming(const Request &head);

// HTTP/1.1 requires Host (RFC 9112): a request without one is refused.
bool missingHost(const Request &head);

// The answer to a request its handler did not answer in time (a database
// that does not answer): try again shortly.
Response lateAnswer();

template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool tls = !std::is_same_v<Stream, boost::beast::tcp_stream>;
  using Clock = std::chrono::steady_clock;
  using error_code = boost::beast::error_code;
  using tcp = boost::asio::ip::tcp;

public:
  template <class Socket, class... Context>
  Session(Sessions &sessions, const Handler &handler, Socket socket,
          boost::asio::ip::address client, Context &...context)
      : sessions_(sessions), handler_(handler), stream_(std::move(socket), context...),
        client_(client) {
    metrics::connectionOpened();
  }

  ~Session() {
    if (busy_)
      --sessions_.inFlight;
    sessions_.caps.leave(client_);
    metrics::connectionClosed();
  }

  void start() {
    if constexpr (tls) {
      stream_.expires_after(sessions_.limits.handshake);
      ++handshakes::underWay;
      stream_.async_handshake([self = this->shared_from_this()](error_code ec, std::size_t) {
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
  // Where the bytes go below TLS, if any.
  auto &raw() {
    if constexpr (tls)
      return stream_.socket();
    else
      return stream_;
  }

  // The head's deadline runs from here, the wait for its first bytes
  // included.
  void readHead() {
    if (sessions_.draining)
      return close();
    stream_.expires_after(sessions_.limits.head);
    if constexpr (tls) {
      // Idle until the peer sends: neither the parser nor a read buffer is
      // held meanwhile (unless the next request has arrived already).
      if (buffer_.size() == 0)
        return stream_.async_wait_readable(
            [self = this->shared_from_this()](error_code ec, std::size_t) {
              if (ec)
                return self->close(); // gone, or silent past the deadline
              self->parseHead();
            });
    }
    parseHead();
  }

  void parseHead() {
    exchange_ = std::make_unique<Exchange>(stream_.get_executor());
    auto &parser = exchange_->parser;
    parser.header_limit(std::uint32_t(sessions_.limits.headerBytes));
    parser.body_limit(maxUploadBytes);
    http::async_read_header(
        stream_, buffer_, parser,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(error_code ec) {
    if (auto status = unreadable(ec))
      return refuse(*status);
    if (ec)
      return close(); // gone, or too slow
    exchange_->start = Clock::now();
    busy_ = true;
    ++sessions_.inFlight;
    auto &parser = exchange_->parser;
    if (ambiguousFraming(parser.get()) || missingHost(parser.get()))
      return refuse(http::status::bad_request);
    stream_.expires_after(sessions_.limits.body);
    http::async_read(
        stream_, buffer_, parser,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    if (auto status = unreadable(ec))
      return refuse(*status);
    if (ec)
      return close();
    // The handler's time is the answer deadline's; the body's ends here.
    stream_.expires_never();
    Exchange &exchange = *exchange_;
    exchange.request = exchange.parser.release();
    auto self = this->shared_from_this();
    std::uint64_t asked = ++asked_;
    exchange.answerDeadline.expires_after(sessions_.limits.answer);
    exchange.answerDeadline.async_wait([self, asked](error_code ec) {
      if (!ec)
        self->answer(asked, lateAnswer());
    });
    handler_.serve(exchange.request, clientOf(sessions_.limits, client_, exchange.request),
                   [self, asked](Response response) {
                     // Storage answers from its own thread: back to this session's loop.
                     boost::asio::post(self->stream_.get_executor(),
                                       [self, asked, response = std::move(response)]() mutable {
                                         self->answer(asked, std::move(response));
                                       });
                   });
  }

  // The first answer to request number `asked` is written; the other, the
  // handler's after its deadline or the deadline's after the handler's, is
  // dropped, even when it comes after later requests were answered.
  void answer(std::uint64_t asked, Response response) {
    if (asked <= answered_)
      return;
    answered_ = asked;
    exchange_->answerDeadline.cancel();
    write(std::move(response));
  }

  // Answers a request that cannot be read, then closes the connection.
  void refuse(http::status status) {
    Exchange &exchange = *exchange_;
    if (!busy_) {
      exchange.start = Clock::now();
      busy_ = true;
      ++sessions_.inFlight;
    }
    // As much of the head as was read names the request in the answer's
    // log line (the parser fills the request line before the fields).
    exchange.request = {};
    exchange.request.base() = exchange.parser.get().base();
    write(refusal(status));
  }

  void write(Response response) {
    Exchange &exchange = *exchange_;
    finish(response, exchange.request, tls);
    exchange.response = std::move(response);
    stream_.expires_after(sessions_.limits.body);
    http::async_write(
        stream_, exchange.response,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(error_code ec) {
    {
      const Exchange &exchange = *exchange_;
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - exchange.start).count();
      auto target = exchange.request.target();
      metrics::requestAnswered(handler_.routeName(pathOf({target.data(), target.size()})),
                               exchange.response.result_int(), ms / 1000);
      writeLog(accessLogLine(clientOf(sessions_.limits, client_, exchange.request),
                             exchange.request, exchange.response.result_int(),
                             exchange.response.body().size(), ms, !ec));
    }
    busy_ = false;
    --sessions_.inFlight;
    bool again = !ec && exchange_->response.keep_alive();
    // An idle connection keeps nothing of the request it was asked: not its
    // parser, body or answer, nor the buffer it arrived in (unless the next
    // one is in it).
    exchange_.reset();
    if (buffer_.size() == 0)
      buffer_.shrink_to_fit();
    if (again)
      return readHead();
    close();
  }

  void close() {
    if constexpr (tls) {
      stream_.expires_after(std::chrono::seconds(1));
      stream_.async_shutdown([self = this->shared_from_this()](error_code, std::size_t) {
        error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->linger();
      });
    } else {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.close();
    }
  }

  // Reads and drops what the peer still sends, until it closes or for a
  // second: closing with its bytes unread would reset the connection and
  // could destroy the answer before the peer read it (a refused upload
  // whose body is still arriving).
  void linger() {
    static thread_local char dropped[4096];
    raw().async_read_some(boost::asio::buffer(dropped),
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                            if (ec)
                              return self->stream_.close();
                            self->linger();
                          });
  }

  // What one request holds from its first bytes until its answer is sent.
  struct Exchange {
    explicit Exchange(const typename Stream::executor_type &executor) : answerDeadline(executor) {}
    http::request_parser<http::string_body> parser;
    Request request;
    Response response;
    boost::asio::steady_timer answerDeadline;
    Clock::time_point start;
  };

  Sessions &sessions_;
  const Handler &handler_;
  Stream stream_;
  std::uint64_t asked_ = 0, answered_ = 0; // requests handed on, and answered
  boost::asio::ip::address client_;
  boost::beast::flat_buffer buffer_; // empty, and holding nothing, while idle
  std::unique_ptr<Exchange> exchange_;
  bool busy_ = false;
};
