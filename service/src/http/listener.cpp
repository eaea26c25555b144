#include "listener.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context &context, Sessions &sessions, const Handler &handler,
                   net::ssl::context *tls)
    : context_(context), acceptor_(context), sessions_(sessions), handler_(handler), tls_(tls) {}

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
      [self = shared_from_this()](boost::beast::error_code ec, tcp::socket socket) {
        self->onAccept(ec, std::move(socket));
      });
}

void Listener::stop() {
  boost::beast::error_code ignored;
  acceptor_.close(ignored);
}

void Listener::onAccept(boost::beast::error_code ec, tcp::socket socket) {
  if (!acceptor_.is_open())
    return;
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
