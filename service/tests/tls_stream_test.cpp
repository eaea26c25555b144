// The TLS stream in-process: an OpenSSL client on a loopback socket sends
// the same bytes in different record layouts, and the stream reads them in
// different sizes; what comes out is what went in, every time, also when
// the reader waits between reads holding no buffer (as an idle connection
// does) while requests come pipelined, slowly, or split anywhere between
// packets. And what the stream writes past what a small socket buffer
// takes at once reaches a client that is slow to read, whole and in order.
// Deadlines close the connections silent past theirs, and only those, and
// a loop that stops closes every connection it had.
#include "tls_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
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

// Connects to `port` as an OpenSSL client whose records the test cuts into
// packets: `payload` in records of `record` bytes (all of it in one when
// 0), after a KeyUpdate when `keyUpdate`; what TLS writes is sent `slice`
// bytes a packet (all at once when 0), `pause` apart. With no payload it
// sends close_notify instead. Then it waits for the server to close.
void sendInSlices(unsigned short port, const std::string &payload, std::size_t record,
                  bool keyUpdate, std::size_t slice, std::chrono::milliseconds pause) {
  net::io_context context;
  tcp::socket socket(context);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  socket.set_option(tcp::no_delay(true));
  SSL_CTX *client = SSL_CTX_new(TLS_client_method());
  SSL *ssl = SSL_new(client);
  BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  auto flush = [&](bool sliced) {
    char *pending;
    long size = BIO_get_mem_data(out, &pending);
    for (long at = 0; at < size;) {
      long part = sliced && slice ? std::min<long>(long(slice), size - at) : size - at;
      net::write(socket, net::buffer(pending + at, std::size_t(part)));
      at += part;
      if (sliced && slice && at < size)
        std::this_thread::sleep_for(pause);
    }
    (void)BIO_reset(out);
  };
  int done;
  while ((done = SSL_do_handshake(ssl)) != 1) {
    flush(false);
    if (SSL_get_error(ssl, done) != SSL_ERROR_WANT_READ)
      break;
    char arrived[4096];
    boost::system::error_code failed;
    std::size_t got = socket.read_some(net::buffer(arrived), failed);
    if (failed)
      break;
    BIO_write(in, arrived, int(got));
  }
  if (done == 1) {
    flush(false);
    if (keyUpdate)
      SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
    for (std::size_t at = 0; at < payload.size();) {
      std::size_t size = record ? std::min(record, payload.size() - at) : payload.size() - at;
      SSL_write(ssl, payload.data() + at, int(size));
      at += size;
    }
    if (payload.empty())
      SSL_shutdown(ssl);
    flush(true);
    char ignored[4096];
    boost::system::error_code closed;
    while (!closed)
      socket.read_some(net::buffer(ignored), closed);
  }
  SSL_free(ssl);
  SSL_CTX_free(client);
}

// As a connection between requests reads: waits for data holding no
// buffer, then reads what is there, `readSize` bytes at the most; until
// `expected` bytes came or the peer closed or a second passed (`ended`),
// then closes. A wait that completes without an error always has data for
// the read that follows (`emptyReads` counts those that had none).
struct WaitThenRead {
  std::string received;
  boost::system::error_code ended;
  int emptyReads = 0;
};

WaitThenRead waitThenRead(net::io_context &context, TlsStream &stream, std::size_t expected,
                          std::size_t readSize) {
  WaitThenRead result;
  std::vector<char> buffer(readSize);
  std::function<void()> next = [&] {
    if (result.received.size() >= expected && expected > 0)
      return stream.close();
    stream.async_wait_readable([&](boost::system::error_code ec, std::size_t) {
      if (ec)
        return void(result.ended = ec);
      stream.async_read_some(net::buffer(buffer),
                             [&](boost::system::error_code ec, std::size_t got) {
                               result.received.append(buffer.data(), got);
                               result.emptyReads += got == 0;
                               if (ec)
                                 return void(result.ended = ec);
                               next();
                             });
    });
  };
  stream.expires_after(std::chrono::seconds(1));
  stream.async_handshake([&](boost::system::error_code ec, std::size_t) {
    if (ec)
      return void(result.ended = ec);
    next();
  });
  context.run();
  stream.close(); // whatever ended it: the client waits for this
  return result;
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

// Connects to `port` as a client that waits on the server: sends a byte
// after `sendAfter` (never when negative), then reads until the server
// closes, 5 s at the most. True when the server closed. A send to a
// server that closed already fails, raising no SIGPIPE.
bool sendThenAwaitClose(unsigned short port, std::chrono::milliseconds sendAfter) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr); // this thread's alone
  bool closed = false;
  asClient(port, [&](SSL *ssl) {
    if (sendAfter.count() >= 0) {
      std::this_thread::sleep_for(sendAfter);
      SSL_write(ssl, "x", 1);
    }
    timeval limit{5, 0};
    setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char ignored[256];
    int got;
    while ((got = SSL_read(ssl, ignored, sizeof ignored)) > 0) {
    }
    int error = SSL_get_error(ssl, got);
    closed = error != SSL_ERROR_WANT_READ &&
             !(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
  });
  return closed;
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
      stream.async_shutdown([&](boost::system::error_code, std::size_t) { stream.close(); });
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

TEST(TlsStream, WaitingWithoutABufferLosesNoByte) {
  net::ssl::context server = serverContext();
  std::string request = "POST /api/device-check/scans HTTP/1.1\r\nHost: x\r\n"
                        "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  std::string pipelined = request + request + "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  using ms = std::chrono::milliseconds;
  struct Case {
    const char *name;
    std::string payload;
    std::size_t record, slice; // 0: all in one
    ms pause;
    bool keyUpdate;
    std::size_t readSize;
  };
  const Case cases[] = {
      {"one request, one record", request, 0, 0, ms(0), false, 65536},
      {"pipelined, read a little at a time", pipelined, 0, 0, ms(0), false, 7},
      {"pipelined, a record each few bytes", pipelined, 5, 0, ms(0), false, 100},
      {"slow: a byte a record, a packet each", request.substr(0, 40), 1, 29, ms(5), false, 4096},
      {"records cut into 3-byte packets", pipelined, 64, 3, ms(1), false, 4096},
      {"one byte a packet", request, 0, 1, ms(1), false, 16},
      {"after a KeyUpdate", pipelined, 0, 0, ms(0), true, 4096},
      {"larger than the thread's buffer", std::string(200 * 1024, 'x') + pipelined, 16384, 0, ms(0),
       false, 65536},
      {"closed while idle", "", 0, 0, ms(0), false, 4096},
  };
  for (const Case &c : cases) {
    net::io_context context;
    tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
    std::thread client(sendInSlices, acceptor.local_endpoint().port(), c.payload, c.record,
                       c.keyUpdate, c.slice, c.pause);
    TlsStream stream(acceptor.accept(context), server);
    WaitThenRead result = waitThenRead(context, stream, c.payload.size(), c.readSize);
    client.join();
    EXPECT_EQ(result.received.size(), c.payload.size()) << c.name;
    EXPECT_TRUE(result.received == c.payload) << c.name;
    boost::system::error_code ended =
        c.payload.empty() ? net::error::eof : boost::system::error_code();
    EXPECT_EQ(result.ended, ended) << c.name << ": " << result.ended.message();
    EXPECT_EQ(result.emptyReads, 0) << c.name;
  }
}

// Each connection's deadline is set, then moved or dropped, and it waits
// for the peer's bytes; all at once on one loop, so that deadlines of
// different lapses, the short set after the long, share its list.
TEST(TlsStream, DeadlinesCloseTheSilentAndOnlyThose) {
  net::ssl::context server = serverContext();
  using ms = std::chrono::milliseconds;
  constexpr ms silent{-1}, unmoved{0}, dropped{-1};
  struct Case {
    const char *name;
    ms deadline, movedTo; // movedTo: at once, before the wait
    ms sendAfter;
    bool timesOut;
  };
  const Case cases[] = {
      {"silent, a long deadline", ms(3000), unmoved, silent, true},
      {"bytes before the deadline", ms(3000), unmoved, ms(0), false},
      {"deadline moved on before it passed", ms(300), ms(3000), ms(800), false},
      {"deadline dropped", ms(300), dropped, ms(800), false},
      {"silent, a short deadline set after a long one", ms(300), unmoved, silent, true},
  };
  constexpr std::size_t count = std::size(cases);
  net::io_context context;
  tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
  std::vector<std::thread> clients;
  bool closed[count] = {};
  std::vector<std::unique_ptr<TlsStream>> streams;
  for (std::size_t i = 0; i < count; ++i) {
    clients.emplace_back([&, i] {
      closed[i] = sendThenAwaitClose(acceptor.local_endpoint().port(), cases[i].sendAfter);
    });
    streams.push_back(std::make_unique<TlsStream>(acceptor.accept(context), server));
  }
  boost::system::error_code ended[count];
  std::size_t got[count] = {};
  int order[count] = {}, endings = 0;
  char byte[count];
  // Once every handshake is done, the deadlines are set in the table's order.
  auto wait = [&](std::size_t i) {
    TlsStream &stream = *streams[i];
    stream.expires_after(cases[i].deadline);
    if (cases[i].movedTo == dropped)
      stream.expires_never();
    else if (cases[i].movedTo != unmoved)
      stream.expires_after(cases[i].movedTo);
    stream.async_wait_readable([&, i](boost::system::error_code ec, std::size_t) {
      order[i] = ++endings;
      if (ec) {
        ended[i] = ec;
        return streams[i]->close();
      }
      streams[i]->async_read_some(net::buffer(&byte[i], 1),
                                  [&, i](boost::system::error_code ec, std::size_t size) {
                                    ended[i] = ec;
                                    got[i] = size;
                                    streams[i]->close();
                                  });
    });
  };
  std::size_t handshaken = 0;
  for (std::size_t i = 0; i < count; ++i)
    streams[i]->async_handshake([&, i](boost::system::error_code ec, std::size_t) {
      ASSERT_FALSE(ec) << cases[i].name << ": " << ec.message();
      if (++handshaken == count)
        for (std::size_t j = 0; j < count; ++j)
          wait(j);
    });
  context.run();
  for (std::thread &client : clients)
    client.join();
  for (std::size_t i = 0; i < count; ++i) {
    const Case &c = cases[i];
    if (c.timesOut) {
      EXPECT_EQ(ended[i], boost::beast::error::timeout) << c.name << ": " << ended[i].message();
    } else {
      EXPECT_FALSE(ended[i]) << c.name << ": " << ended[i].message();
      EXPECT_EQ(got[i], 1u) << c.name;
    }
    EXPECT_TRUE(closed[i]) << c.name << ": the client saw no close";
  }
  // The short deadline is not kept waiting behind the long one.
  EXPECT_LT(order[count - 1], order[0]);
}

// A loop that stops, and goes, closes the connections it had, each
// waiting for its peer under a deadline far off: none is kept, and each
// peer sees its close at once.
TEST(TlsStream, AStoppedLoopClosesEveryConnection) {
  net::ssl::context server = serverContext();
  constexpr int count = 4;
  std::vector<std::thread> clients;
  bool closed[count] = {};
  std::vector<std::weak_ptr<TlsStream>> left;
  {
    net::io_context context;
    tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
    int waiting = 0;
    for (int i = 0; i < count; ++i) {
      clients.emplace_back([&, i] {
        closed[i] =
            sendThenAwaitClose(acceptor.local_endpoint().port(), std::chrono::milliseconds(-1));
      });
      // Kept alive by its pending operations alone, as a session is.
      auto stream = std::make_shared<TlsStream>(acceptor.accept(context), server);
      left.push_back(stream);
      stream->async_handshake([&, stream](boost::system::error_code ec, std::size_t) {
        ASSERT_FALSE(ec) << ec.message();
        stream->expires_after(std::chrono::seconds(30));
        stream->async_wait_readable([stream](boost::system::error_code, std::size_t) {});
        if (++waiting == count)
          context.stop();
      });
    }
    context.run();
    EXPECT_EQ(waiting, count);
  }
  for (std::thread &client : clients)
    client.join();
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(left[std::size_t(i)].expired()) << i;
    EXPECT_TRUE(closed[i]) << i;
  }
}
