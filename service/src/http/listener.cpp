#include "listener.h"

#include "log.h"

#include <atomic>
#include <chrono>

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context &context, Sessions &sessions, const Handler &handler,
                   net::ssl::context *tls)
    : context_(context), acceptor_(context), resume_(context), sessions_(sessions),
      handler_(handler), tls_(tls) {}

bool Listener::listen(const tcp::endpoint &endpoint, boost::beast::error_code &ec,
                      bool sharedPort) {
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec)
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec && sharedPort)
    acceptor_.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  if (!ec)
    acceptor_.bind(endpoint, ec);
  if (!ec)
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
  return !ec;
}

// The peer's address comes with the connection (no getpeername).
void Listener::accept() {
  acceptor_.async_accept(
      context_, peer_,
      [self = shared_from_this()](boost::beast::error_code ec, TlsStream::Socket socket) {
        self->onAccept(ec, std::move(socket));
      });
}

void Listener::stop() {
  boost::beast::error_code ignored;
  acceptor_.close(ignored);
  resume_.cancel();
}

void Listener::pause() {
  metrics::acceptPaused();
  // Said once a minute at most, across the listeners.
  static std::atomic<std::int64_t> lastSaid{-3600};
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  std::int64_t said = lastSaid.load();
  if (now - said >= 60 && lastSaid.compare_exchange_strong(said, now))
    logFailure("pc-check-service", "out of file descriptors: accepting paused");
  resume_.expires_after(std::chrono::milliseconds(100));
  resume_.async_wait([self = shared_from_this()](boost::beast::error_code ec) {
    if (!ec && self->acceptor_.is_open())
      self->accept();
  });
}

void Listener::onAccept(boost::beast::error_code ec, TlsStream::Socket socket) {
  if (!acceptor_.is_open())
    return;
  if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system)
    return pause();
  if (!ec) {
    boost::beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto client = peer_.address();
    if (!sessions_.caps.admit(client))
      metrics::connectionRefused();
    else if (tls_)
      std::make_shared<Session<TlsStream>>(sessions_, handler_, std::move(socket), client, *tls_)
          ->start();
    else
      std::make_shared<Session<boost::beast::tcp_stream>>(sessions_, handler_, std::move(socket),
                                                          client)
          ->start();
  }
  accept();
}
