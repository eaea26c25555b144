// TLS over a beast::tcp_stream that holds buffers only while bytes are in
// flight. OpenSSL reads records from a buffer made when bytes arrive and
// dropped once it has taken them, and writes them into one dropped once
// sent; with SSL_MODE_RELEASE_BUFFERS it keeps none of its own while idle.
// A wait for the peer reads into a few bytes of the stream itself, so an
// idle connection costs its SSL object and little else. Every read and
// write goes through the tcp_stream below, so its deadlines hold.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace net = boost::asio;

class TlsStream {
public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  TlsStream(net::ip::tcp::socket socket, net::ssl::context &context);
  TlsStream(const TlsStream &) = delete;
  TlsStream &operator=(const TlsStream &) = delete;

  executor_type get_executor() { return next_.get_executor(); }
  boost::beast::tcp_stream &next_layer() { return next_; }

  // Every call completes with (error_code, bytes); the handshake and the
  // shutdown move no bytes of the caller's.
  template <class Handler> auto async_handshake(Handler &&handler) {
    return run([](SSL *ssl, std::size_t &) { return SSL_do_handshake(ssl); },
               std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers &buffers, Handler &&handler) {
    net::mutable_buffer first = firstOf<net::mutable_buffer>(buffers);
    return run(
        [first](SSL *ssl, std::size_t &done) {
          return first.size() == 0 ? 1 : SSL_read_ex(ssl, first.data(), first.size(), &done);
        },
        std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers &buffers, Handler &&handler) {
    net::const_buffer first = firstOf<net::const_buffer>(buffers);
    return run(
        [first](SSL *ssl, std::size_t &done) {
          return first.size() == 0 ? 1 : SSL_write_ex(ssl, first.data(), first.size(), &done);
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
  int take(char *to, std::size_t size);          // what has arrived, -1: nothing
  void give(const char *from, std::size_t size); // to be sent
  static constexpr std::size_t waitBytes = 5;    // a record's header
  static constexpr std::size_t arrivalBytes = 17 * 1024;

  template <class Buffer, class Buffers> static Buffer firstOf(const Buffers &buffers) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it)
      if (Buffer buffer(*it); buffer.size() > 0)
        return buffer;
    return Buffer();
  }

  // Runs `step` until it is done or failed: sending what OpenSSL wrote,
  // waiting for what it would read.
  template <class Step, class Handler> auto run(Step step, Handler &&handler) {
    return net::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Operation<Step>{*this, std::move(step)}, handler, next_);
  }

  template <class Step> struct Operation;

  boost::beast::tcp_stream next_;
  std::unique_ptr<SSL, SslFree> ssl_;
  char waited_[waitBytes];     // the first bytes after a wait
  std::unique_ptr<char[]> in_; // arrived, while OpenSSL has not taken all of it
  std::size_t inStart_ = 0, inEnd_ = 0;
  std::string out_; // written by OpenSSL, until sent
};

// The states of one call. Reads first wait for a few bytes (no buffer of
// any size while the peer is silent), then take what else has arrived.
template <class Step> struct TlsStream::Operation {
  TlsStream &stream;
  Step step;
  enum { Starting, Sending, Waiting, Arriving, Posted } state = Starting;
  std::size_t done = 0;
  boost::system::error_code result;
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
        return self.complete(ec, 0);
      if (finished)
        return self.complete(result, done);
      break;
    case Waiting:
      if (ec)
        return self.complete(ec, 0);
      stream.in_ = std::make_unique<char[]>(arrivalBytes);
      std::copy(stream.waited_, stream.waited_ + got, stream.in_.get());
      stream.inStart_ = 0;
      stream.inEnd_ = got;
      // Whatever else is already here, without waiting for it.
      state = Arriving;
      {
        // The socket is non-blocking: none here yet is would_block.
        boost::system::error_code none;
        std::size_t more = stream.next_.socket().read_some(
            net::buffer(stream.in_.get() + got, arrivalBytes - got), none);
        stream.inEnd_ += none ? 0 : more;
      }
      break;
    case Arriving: break;
    }
    ERR_clear_error();
    int stepped = step(stream.ssl_.get(), done);
    int error = stepped > 0 ? SSL_ERROR_NONE : SSL_get_error(stream.ssl_.get(), stepped);
    if (stream.inStart_ == stream.inEnd_)
      stream.in_.reset();
    if (error != SSL_ERROR_WANT_READ) {
      finished = true;
      result = errorOf(error);
    }
    if (!stream.out_.empty()) {
      state = Sending;
      return net::async_write(stream.next_, net::buffer(stream.out_), std::move(self));
    }
    if (finished) {
      if (state != Starting)
        return self.complete(result, done);
      // Completed without waiting: never from inside the call that began it.
      state = Posted;
      return net::post(stream.get_executor(), std::move(self));
    }
    state = Waiting;
    stream.next_.async_read_some(net::buffer(stream.waited_), std::move(self));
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
