// TLS over a plain TCP socket, holding buffers only while bytes are in
// flight. A wait for the peer reads a record's header at most into the
// stream itself; what else has arrived by then is read into a buffer of the
// thread's, and only what OpenSSL leaves of it is kept, on the heap, until
// taken. OpenSSL writes into a string dropped once sent, and with
// SSL_MODE_RELEASE_BUFFERS keeps no record buffers of its own while idle.
// A caller that waits for the next request with async_wait_readable holds
// no buffer of its own either. So an idle connection costs its SSL object
// and little else. What OpenSSL wrote is sent at once as far as the socket
// takes it; the rest, and every wait for the peer's bytes, is one pending
// operation on the socket.
//
// Deadlines hold no timer of the connection's: each stream's deadline is a
// place in its loop's lists (Deadlines, in tls_stream.cpp), whose one timer
// closes the sockets past due; what was pending then, and whatever comes
// after, fails with beast::error::timeout.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

namespace net = boost::asio;

// A stream's place in its loop's list of deadlines; unlisted, no deadline.
struct DeadlineEntry {
  DeadlineEntry *before = nullptr, *after = nullptr;
  std::chrono::steady_clock::time_point expiry;

  void unlist() {
    if (!before)
      return;
    before->after = after;
    after->before = before;
    before = after = nullptr;
  }
};

class Deadlines;

class TlsStream : private DeadlineEntry {
public:
  // Bound to its loop's own executor type, not the polymorphic one: each
  // pending operation of the connection carries a copy.
  using executor_type = net::io_context::executor_type;
  using Socket = net::basic_stream_socket<net::ip::tcp, executor_type>;

  TlsStream(Socket socket, net::ssl::context &context);
  TlsStream(const TlsStream &) = delete;
  TlsStream &operator=(const TlsStream &) = delete;
  ~TlsStream() { unlist(); }

  executor_type get_executor() { return socket_.get_executor(); }
  Socket &socket() { return socket_; }

  // From now on: past `after`, the socket is closed. Replaces the deadline
  // set before, if any.
  void expires_after(std::chrono::steady_clock::duration after);
  void expires_never() { unlist(); }
  // Closes the socket: what is pending fails.
  void close();

  // Every call completes with (error_code, bytes); the handshake and the
  // shutdown move no bytes of the caller's.
  template <class Handler> auto async_handshake(Handler &&handler) {
    return run([](SSL *ssl, std::size_t &) { return SSL_do_handshake(ssl); },
               std::forward<Handler>(handler));
  }

  // Completes once data can be read without waiting (or the peer closed,
  // or failed), taking none of it: handshake messages and alerts on the
  // way are handled, and no buffer is needed meanwhile.
  template <class Handler> auto async_wait_readable(Handler &&handler) {
    return run(
        [](SSL *ssl, std::size_t &) {
          char peeked;
          std::size_t size;
          return SSL_peek_ex(ssl, &peeked, 1, &size);
        },
        std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers &buffers, Handler &&handler) {
    net::mutable_buffer first;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it)
      if (first = *it; first.size() > 0)
        break;
    return run(
        [first](SSL *ssl, std::size_t &done) {
          return first.size() == 0 ? 1 : SSL_read_ex(ssl, first.data(), first.size(), &done);
        },
        std::forward<Handler>(handler));
  }

  // A sequence of small buffers (an answer's head: one per field) is
  // written as one record, not one record and one packet per buffer.
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers &buffers, Handler &&handler) {
    std::string flat;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && flat.size() < recordBytes; ++it) {
      net::const_buffer buffer(*it);
      flat.append(static_cast<const char *>(buffer.data()),
                  std::min(buffer.size(), recordBytes - flat.size()));
    }
    return run(
        [flat = std::move(flat)](SSL *ssl, std::size_t &done) {
          return flat.empty() ? 1 : SSL_write_ex(ssl, flat.data(), flat.size(), &done);
        },
        std::forward<Handler>(handler));
  }

  // Sends close_notify and does not wait for the peer's, as a server that
  // closes the connection next need not.
  template <class Handler> auto async_shutdown(Handler &&handler) {
    return run(
        [](SSL *ssl, std::size_t &) {
          int sent = SSL_shutdown(ssl);
          return sent < 0 ? sent : 1;
        },
        std::forward<Handler>(handler));
  }

private:
  struct SslFree {
    void operator()(SSL *ssl) const { SSL_free(ssl); }
  };

  // The record layer's end of the connection (a BIO of our own).
  friend struct TlsBio;
  friend class Deadlines;
  // Past the deadline: the socket is closed.
  void expire();
  int take(char *to, std::size_t size);          // what has arrived, -1: nothing, -2: refused
  void give(const char *from, std::size_t size); // to be sent
  // Sends what the socket takes of it now; true when nothing is left.
  bool sendNow();

  static constexpr std::size_t recordBytes = 16 * 1024; // a record's plaintext at most
  static constexpr std::size_t waitBytes = 5; // a record's header: idle, little is worth keeping
  static constexpr std::size_t arrivalBytes = 64 * 1024;
  // What a peer may send that carries no request: the handshake at most
  // this many bytes (a ClientHello may announce 128 KiB), and after it at
  // most this many handshake messages and alerts (KeyUpdates, refused
  // renegotiations). Past either the connection is dropped, so no stream of
  // records can keep it, or its buffers, past its deadlines.
  static constexpr std::size_t maxHandshakeBytes = 32 * 1024;
  static constexpr int maxControlMessages = 16;

  // OpenSSL's report of each message: counts those that carry no data.
  static void onMessage(int writing, int, int contentType, const void *bytes, std::size_t size,
                        SSL *ssl, void *stream);
  bool refused() const { return controlMessages_ > maxControlMessages || handshakeRefused_; }

  // After a wait that brought `got` bytes: those, and what else has
  // arrived, become what OpenSSL reads.
  void arrived(std::size_t got);
  // What OpenSSL left unread moves off the thread's buffer.
  void keepUnread();

  // Runs `step` until it is done or failed: sending what OpenSSL wrote,
  // waiting for what it would read.
  template <class Step, class Handler> auto run(Step step, Handler &&handler) {
    return net::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Operation<Step>{*this, std::move(step)}, handler, socket_);
  }

  template <class Step> struct Operation;

  Socket socket_;
  Deadlines *deadlines_; // the loop's
  std::unique_ptr<SSL, SslFree> ssl_;
  const char *unread_ = nullptr; // what OpenSSL reads next: in waited_, kept_ or the thread's
  std::size_t unreadSize_ = 0;
  std::size_t handshakeBytes_ = 0; // taken before the handshake finished
  int controlMessages_ = 0;        // records since then that carried no data
  char waited_[waitBytes];
  bool unreadIsThreads_ = false;
  bool handshakeRefused_ = false;
  bool timedOut_ = false;
  std::unique_ptr<char[]> kept_;
  std::string out_; // written by OpenSSL, until sent
};

// The states of one call.
template <class Step> struct TlsStream::Operation {
  TlsStream &stream;
  Step step;
  enum { Starting, Sending, Waiting, Posted } state = Starting;
  std::size_t done = 0;
  boost::system::error_code result{};
  bool finished = false;

  template <class Self>
  void operator()(Self &self, boost::system::error_code ec = {}, std::size_t got = 0) {
    switch (state) {
    case Starting:
      if (!stream.ssl_) { // SSL_new found no memory
        finished = true;
        result = net::error::no_memory;
        state = Posted;
        return net::post(stream.get_executor(), std::move(self));
      }
      break;
    case Posted: return self.complete(result, done);
    case Sending:
      std::string().swap(stream.out_);
      if (ec)
        return self.complete(failure(ec), 0);
      return onward(self);
    case Waiting:
      if (ec)
        return self.complete(failure(ec), 0);
      stream.arrived(got);
      break;
    }
    ERR_clear_error();
    int stepped = step(stream.ssl_.get(), done);
    int error = stepped > 0 ? SSL_ERROR_NONE : SSL_get_error(stream.ssl_.get(), stepped);
    stream.keepUnread();
    if (error != SSL_ERROR_WANT_READ) {
      finished = true;
      result = errorOf(error);
    } else if (stream.refused()) {
      finished = true;
      result = net::error::connection_aborted;
    }
    // What the socket takes at once costs no wait; only the rest does.
    if (!stream.sendNow()) {
      state = Sending;
      return net::async_write(stream.socket_, net::buffer(stream.out_), std::move(self));
    }
    onward(self);
  }

  // With everything sent: done, or wait for what OpenSSL asked to read.
  template <class Self> void onward(Self &self) {
    if (finished) {
      if (state != Starting)
        return self.complete(result, done);
      // Completed without waiting: never from inside the call that began it.
      state = Posted;
      return net::post(stream.get_executor(), std::move(self));
    }
    state = Waiting;
    stream.socket_.async_read_some(net::buffer(stream.waited_), std::move(self));
  }

  // A failure on the socket, or the deadline's, which closed it.
  boost::system::error_code failure(boost::system::error_code ec) const {
    return stream.timedOut_ ? boost::beast::error::timeout : ec;
  }

  static boost::system::error_code errorOf(int error) {
    switch (error) {
    case SSL_ERROR_NONE: return {};
    case SSL_ERROR_ZERO_RETURN: return net::error::eof;
    case SSL_ERROR_SSL: return {static_cast<int>(ERR_get_error()), net::error::get_ssl_category()};
    default: return net::ssl::error::stream_truncated;
    }
  }
};
