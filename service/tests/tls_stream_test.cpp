// The TLS stream in-process: an OpenSSL client on a loopback socket sends
// the same bytes in different record layouts, and the stream reads them in
// different sizes; what comes out is what went in, every time. And what the
// stream writes past what a small socket buffer takes at once reaches a
// client that is slow to read, whole and in order.
#include "tls_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <random>
#include <thread>

namespace {

using tcp = net::ip::tcp;

// A server context with a throw-away P-256 key and a self-signed
// certificate.
net::ssl::context serverContext() {
  net::ssl::context context(net::ssl::context::tls_server);
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("stream test"), -1, -1, 0);
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX_use_certificate(context.native_handle(), certificate);
  SSL_CTX_use_PrivateKey(context.native_handle(), key);
  SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  // No session tickets: the client closes without reading, and unread
  // tickets would turn its close into a reset that cuts the last records.
  SSL_CTX_set_num_tickets(context.native_handle(), 0);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

// Connects to `port` as an OpenSSL client and, once the handshake is done,
// lets `talk` use the connection.
void asClient(unsigned short port, const std::function<void(SSL *)> &talk) {
  net::io_context context;
  tcp::socket socket(context);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  SSL_CTX *client = SSL_CTX_new(TLS_client_method());
  SSL *ssl = SSL_new(client);
  SSL_set_fd(ssl, socket.native_handle());
  if (SSL_connect(ssl) == 1)
    talk(ssl);
  SSL_free(ssl);
  SSL_CTX_free(client);
}

// Connects to `port`, sends `payload` in records of `sizes` (round and
// round), then close_notify.
void sendInRecords(unsigned short port, const std::string &payload,
                   const std::vector<std::size_t> &sizes) {
  asClient(port, [&](SSL *ssl) {
    for (std::size_t at = 0, turn = 0; at < payload.size(); ++turn) {
      std::size_t size = std::min(sizes[turn % sizes.size()], payload.size() - at);
      SSL_write(ssl, payload.data() + at, int(size)); // one record a call
      at += size;
    }
    SSL_shutdown(ssl);
  });
}

// Reads everything the peer sends, `readSize` bytes a call at the most.
std::string readAll(net::io_context &context, TlsStream &stream, std::size_t readSize) {
  std::string received;
  std::vector<char> buffer(readSize);
  boost::system::error_code failed;
  std::function<void(boost::system::error_code, std::size_t)> onRead =
      [&](boost::system::error_code ec, std::size_t got) {
        received.append(buffer.data(), got);
        if (ec)
          return void(failed = ec);
        stream.async_read_some(net::buffer(buffer), onRead);
      };
  stream.async_handshake([&](boost::system::error_code ec, std::size_t) {
    if (!ec)
      stream.async_read_some(net::buffer(buffer), onRead);
  });
  context.run();
  return received;
}

// Connects to `port`, waits before reading (so that the server's socket
// fills), then reads until the server's close_notify.
std::string receiveSlowly(unsigned short port) {
  std::string received;
  asClient(port, [&](SSL *ssl) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[16384];
    for (int got; (got = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
      received.append(buffer, std::size_t(got));
  });
  return received;
}

} // namespace

TEST(TlsStream, WhatTheSocketCannotTakeAtOnceIsSentAfterAWait) {
  net::ssl::context server = serverContext();
  std::string payload(2 * 1024 * 1024, 0);
  std::mt19937 random(11);
  for (char &c : payload)
    c = char(random());
  net::io_context context;
  tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
  std::string received;
  std::thread client([&] { received = receiveSlowly(acceptor.local_endpoint().port()); });
  TlsStream::Socket accepted = acceptor.accept(context);
  accepted.set_option(net::socket_base::send_buffer_size(4096));
  TlsStream stream(std::move(accepted), server);
  boost::system::error_code written = net::error::would_block;
  stream.async_handshake([&](boost::system::error_code ec, std::size_t) {
    if (ec)
      return void(written = ec);
    net::async_write(stream, net::buffer(payload), [&](boost::system::error_code ec, std::size_t) {
      written = ec;
      // Closed after close_notify, so that a client lost in what it read
      // still comes to an end.
      stream.async_shutdown(
          [&](boost::system::error_code, std::size_t) { stream.next_layer().close(); });
    });
  });
  context.run();
  client.join();
  EXPECT_FALSE(written) << written.message();
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

TEST(TlsStream, EveryRecordLayoutAndReadSizeGivesTheSameBytes) {
  net::ssl::context server = serverContext();
  std::string payload(100 * 1024, 0);
  std::mt19937 random(7);
  for (char &c : payload)
    c = char(random());
  const std::vector<std::vector<std::size_t>> layouts = {{1}, {100}, {16384}, {1, 16384, 7, 5000}};
  for (const auto &layout : layouts)
    for (std::size_t readSize :
         {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(65536)}) {
      net::io_context context;
      tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
      std::thread client(sendInRecords, acceptor.local_endpoint().port(), payload, layout);
      TlsStream stream(acceptor.accept(context), server);
      std::string received = readAll(context, stream, readSize);
      client.join();
      EXPECT_EQ(received.size(), payload.size()) << layout.front() << " / " << readSize;
      EXPECT_TRUE(received == payload) << layout.front() << " / " << readSize;
    }
}
