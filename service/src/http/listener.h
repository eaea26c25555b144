// Accepts connections on one port for one loop, and starts a session for
// each that admission lets in, with the handler this listener serves.
#pragma once

#include "session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

class Listener : public std::enable_shared_from_this<Listener> {
public:
  // `tls` none: plain HTTP.
  Listener(boost::asio::io_context &context, Sessions &sessions, const Handler &handler,
           boost::asio::ssl::context *tls);

  // `sharedPort`: one of several listeners on the same port, each with its
  // own thread, among which the kernel spreads the new connections.
  bool listen(const boost::asio::ip::tcp::endpoint &endpoint, boost::beast::error_code &ec,
              bool sharedPort = false);

  boost::asio::ip::tcp::endpoint local() const { return acceptor_.local_endpoint(); }

  // Each connection stays on this listener's thread: no strand, no
  // hand-over between threads on its way.
  void accept();
  void stop();

private:
  void onAccept(boost::beast::error_code ec, TlsStream::Socket socket);
  // Out of descriptors: accepting again at once would spin on the same
  // error, so it waits a moment for connections to close.
  void pause();

  boost::asio::io_context &context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer resume_;
  boost::asio::ip::tcp::endpoint peer_; // of the connection being accepted
  Sessions &sessions_;
  const Handler &handler_;
  boost::asio::ssl::context *tls_;
};
