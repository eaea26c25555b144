// Load for the service benchmark: CONCURRENCY threads post UPLOADS upload
// documents in all, each on a new connection (and, with a CA file, a new
// TLS handshake), as the checker does; with --keep-alive each thread posts
// all of its uploads on one connection. Prints "uploads/s p50_ms p99_ms
// failed".
//
// usage: service-load [--keep-alive] PORT CONCURRENCY UPLOADS [CA_FILE]   (CA_FILE: use TLS)
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string scanId(unsigned long n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id(43, 'A');
  for (int i = 42; i >= 30 && n; --i, n /= 64)
    id[i] = alphabet[n % 64];
  return id;
}

std::string request(const std::string &id, bool keepAlive) {
  std::string body =
      R"({"scanId":")" + id +
      R"(","hardware":{"Platform":"Windows","OS":"Microsoft Windows 11 Pro","Arch":"64-bit",)"
      R"("CPU":"Intel(R) Core(TM) i7-12700K","GPU":"NVIDIA GeForce RTX 3070","DirectX":"11.0+",)"
      R"("RamGB":31.9375,"Disks":[{"Name":"C:","FreeGB":212.5}],"WindowsMajor":10,)"
      R"("WindowsClient":true,"NativeX64":true,"Desktop":true}})";
  return std::string("POST /api/device-check/scans HTTP/1.1\r\nHost: pc-check.tamvex.example\r\n"
                     "Content-Type: application/json\r\nConnection: ") +
         (keepAlive ? "keep-alive" : "close") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One upload on a new connection; true when answered 200.
bool upload(int port, SSL_CTX *tls, const std::string &message) {
  int fd = connectTo(port);
  if (fd < 0)
    return false;
  std::string answer;
  char buffer[4096];
  bool ok = true;
  if (tls) {
    SSL *ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "pc-check.tamvex.example");
    ok = SSL_connect(ssl) == 1 && SSL_write(ssl, message.data(), int(message.size())) > 0;
    for (int got; ok && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, got);
    SSL_free(ssl);
  } else {
    ok = send(fd, message.data(), message.size(), 0) == ssize_t(message.size());
    for (ssize_t got; ok && (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, std::size_t(got));
  }
  close(fd);
  return ok && answer.rfind("HTTP/1.1 200 ", 0) == 0;
}

// One connection that carries upload after upload.
class KeptAlive {
public:
  KeptAlive(int port, SSL_CTX *tls) : fd_(connectTo(port)) {
    if (fd_ >= 0 && tls) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd_);
      SSL_set_tlsext_host_name(ssl_, "pc-check.tamvex.example");
      if (SSL_connect(ssl_) != 1)
        close();
    }
  }
  ~KeptAlive() { close(); }

  // True when answered 200; the answer is read by its Content-Length.
  bool upload(const std::string &message) {
    if (fd_ < 0 || send(message.data(), message.size()) != int(message.size()))
      return false;
    std::string answer;
    char buffer[4096];
    std::size_t end, length = 0;
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
      int got = receive(buffer, sizeof buffer);
      if (got <= 0)
        return false;
      answer.append(buffer, std::size_t(got));
    }
    if (auto at = answer.find("Content-Length: "); at != std::string::npos && at < end)
      length = std::stoul(answer.substr(at + 16));
    while (answer.size() < end + 4 + length) {
      int got = receive(buffer, sizeof buffer);
      if (got <= 0)
        return false;
      answer.append(buffer, std::size_t(got));
    }
    return answer.rfind("HTTP/1.1 200 ", 0) == 0;
  }

private:
  int send(const char *data, std::size_t size) {
    return ssl_ ? SSL_write(ssl_, data, int(size)) : int(::send(fd_, data, size, 0));
  }
  int receive(char *data, std::size_t size) {
    return ssl_ ? SSL_read(ssl_, data, int(size)) : int(recv(fd_, data, size, 0));
  }
  void close() {
    if (ssl_)
      SSL_free(ssl_);
    if (fd_ >= 0)
      ::close(fd_);
    ssl_ = nullptr;
    fd_ = -1;
  }

  int fd_;
  SSL *ssl_ = nullptr;
};

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  bool keepAlive = !arguments.empty() && arguments.front() == "--keep-alive";
  if (keepAlive)
    arguments.erase(arguments.begin());
  if (arguments.size() < 3)
    return 2;
  int port = std::stoi(arguments[0]);
  int concurrency = std::stoi(arguments[1]);
  int uploads = std::stoi(arguments[2]);
  SSL_CTX *tls = nullptr;
  if (arguments.size() > 3) {
    tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(tls, arguments[3].c_str(), nullptr);
    SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
    // The key shares a Windows client offers, whatever groups this
    // machine's OpenSSL configuration puts first: a client that led with
    // one the server does not take would add a HelloRetryRequest to every
    // handshake.
    SSL_CTX_set1_groups_list(tls, "X25519:P-256");
  }
  unsigned long base = std::chrono::system_clock::now().time_since_epoch().count() & 0xFFFFFFF;
  std::atomic<int> next{0}, failed{0};
  std::vector<std::vector<double>> latencies(concurrency);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < concurrency; ++t)
    threads.emplace_back([&, t] {
      std::optional<KeptAlive> connection;
      if (keepAlive)
        connection.emplace(port, tls);
      for (int n; (n = next++) < uploads;) {
        std::string message = request(scanId(base * 100000 + unsigned(n)), keepAlive);
        auto begun = Clock::now();
        if (!(keepAlive ? connection->upload(message) : upload(port, tls, message)))
          ++failed;
        latencies[t].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      }
    });
  for (auto &thread : threads)
    thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto &list : latencies)
    all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all.empty() ? 0 : all[std::size_t(q * (all.size() - 1))]; };
  std::printf("%.0f %.2f %.2f %d\n", uploads / seconds, at(0.5), at(0.99), int(failed));
}
