// The PostgreSQL floor for the service benchmark: the same inserts the
// service makes, straight through libpq, each its own transaction, from
// THREADS connections at once. Prints "rows/s".
//
// usage: service-floor-pg URI ROWS THREADS
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 4)
    return 2;
  std::string uri = argv[1];
  int rows = std::stoi(argv[2]), threads = std::stoi(argv[3]);
  PGconn *setup = PQconnectdb(uri.c_str());
  PQclear(PQexec(setup, "CREATE TABLE IF NOT EXISTS floor (id TEXT PRIMARY KEY,"
                        " document BYTEA NOT NULL, stored_at BIGINT NOT NULL)"));
  PQfinish(setup);
  std::atomic<int> next{0}, failed{0};
  std::string document(420, 'x');
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      PGconn *connection = PQconnectdb(uri.c_str());
      PQclear(PQprepare(connection, "insert",
                        "INSERT INTO floor (id, document, stored_at) VALUES ($1, $2, $3)"
                        " ON CONFLICT (id) DO NOTHING",
                        0, nullptr));
      for (int n; (n = next++) < rows;) {
        std::string id = "floor-" + std::to_string(n), at = std::to_string(n);
        const char *values[] = {id.c_str(), document.data(), at.c_str()};
        int lengths[] = {int(id.size()), int(document.size()), int(at.size())};
        int formats[] = {0, 1, 0};
        PGresult *result = PQexecPrepared(connection, "insert", 3, values, lengths, formats, 0);
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
          ++failed;
        PQclear(result);
      }
      PQfinish(connection);
    });
  for (auto &worker : workers)
    worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.0f\n", rows / seconds);
  return failed ? 1 : 0;
}
