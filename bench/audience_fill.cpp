// Fills a database's audience rollup as 1,000,000 uploads over 30 days
// would, from a seeded population of realistic names, without storing the
// documents (the audience figures never read them).
// usage: audience-fill DATABASE SCANS DAYS SEED   (DATABASE: a file or a postgresql:// URI)
#include "rollup.h"
#include "storage.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

struct Weighted {
  const char *name;
  double weight;
};

const std::vector<Weighted> processors = {{"AMD Ryzen 5 5600X 6-Core Processor", 12},
                                          {"AMD Ryzen 5 3600 6-Core Processor", 10},
                                          {"Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz", 9},
                                          {"12th Gen Intel(R) Core(TM) i5-12400F", 8},
                                          {"AMD Ryzen 7 5800X3D 8-Core Processor", 6},
                                          {"13th Gen Intel(R) Core(TM) i7-13700K", 5},
                                          {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 5},
                                          {"Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", 5},
                                          {"Intel(R) Core(TM) i5-10210U CPU @ 1.60GHz", 4},
                                          {"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", 4},
                                          {"AMD Ryzen 5 3500U with Radeon Vega Mobile Gfx", 3},
                                          {"Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz", 3},
                                          {"Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz", 3},
                                          {"AMD Ryzen 7 7840HS w/ Radeon 780M Graphics", 3},
                                          {"Intel(R) Core(TM) i3-10100 CPU @ 3.60GHz", 2},
                                          {"Intel(R) Celeron(R) N4020 CPU @ 1.10GHz", 2},
                                          {"Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz", 1},
                                          {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 1},
                                          {"AMD Ryzen 9 7950X 16-Core Processor", 1},
                                          {"Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz", 2},
                                          {"AMD Ryzen 5 2600 Six-Core Processor", 2},
                                          {"Intel(R) Core(TM) i5-6500 CPU @ 3.20GHz", 2},
                                          {"12th Gen Intel(R) Core(TM) i7-12700H", 2},
                                          {"AMD Ryzen 7 5700U with Radeon Graphics", 1},
                                          {"Intel(R) Core(TM) Ultra 7 155H", 1}};
const std::vector<Weighted> adapters = {
    {"NVIDIA GeForce RTX 3060", 12},
    {"NVIDIA GeForce GTX 1650", 9},
    {"NVIDIA GeForce RTX 4060", 7},
    {"NVIDIA GeForce GTX 1060 6GB", 6},
    {"AMD Radeon RX 580 Series", 5},
    {"AMD Radeon RX 6600", 5},
    {"Intel(R) UHD Graphics 620", 5},
    {"Intel(R) Iris(R) Xe Graphics", 5},
    {"Intel(R) UHD Graphics, NVIDIA GeForce RTX 3050 Laptop GPU", 4},
    {"NVIDIA GeForce GTX 1050 Ti", 4},
    {"AMD Radeon(TM) Graphics", 3},
    {"NVIDIA GeForce GTX 750 Ti", 2},
    {"AMD Radeon RX 6500 XT", 2},
    {"Microsoft Basic Display Adapter", 1},
    {"NVIDIA GeForce RTX 4090", 1},
    {"NVIDIA GeForce RTX 3070", 3},
    {"NVIDIA GeForce RTX 2060", 3},
    {"AMD Radeon RX 6700 XT", 2},
    {"Intel(R) UHD Graphics 630", 3},
    {"NVIDIA GeForce GTX 1660 SUPER", 4}};

template <class Generator> const char *pick(const std::vector<Weighted> &list, Generator &g) {
  std::vector<double> weights;
  for (const auto &w : list)
    weights.push_back(w.weight);
  std::discrete_distribution<std::size_t> d(weights.begin(), weights.end());
  return list[d(g)].name;
}

bool complain(const std::string &problem) {
  std::fprintf(stderr, "audience-fill: %s\n", problem.c_str());
  return false;
}

using Counts = std::map<std::pair<std::int64_t, std::string>, std::int64_t>;

bool writeSqlite(const std::string &path, const Counts &counts) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    return complain(sqlite3_errmsg(db));
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO audience VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (const auto &[key, scans] : counts) {
    sqlite3_bind_int64(insert, 1, key.first);
    sqlite3_bind_text(insert, 2, key.second.data(), int(key.second.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, scans);
    if (sqlite3_step(insert) != SQLITE_DONE)
      return complain(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool writePostgres(const std::string &uri, const Counts &counts) {
  PGconn *connection = PQconnectdb(uri.c_str());
  if (PQstatus(connection) != CONNECTION_OK)
    return complain(PQerrorMessage(connection));
  PQclear(PQexec(connection, "COPY audience FROM STDIN"));
  for (const auto &[key, scans] : counts) {
    // COPY's text format: a backslash stands for itself doubled.
    std::string line = std::to_string(key.first);
    line.push_back('\t');
    for (char c : key.second) {
      if (c == '\\')
        line.push_back('\\');
      line.push_back(c);
    }
    line.push_back('\t');
    line.append(std::to_string(scans));
    line.push_back('\n');
    PQputCopyData(connection, line.data(), int(line.size()));
  }
  PQputCopyEnd(connection, nullptr);
  PGresult *result = PQgetResult(connection);
  bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok)
    complain(PQerrorMessage(connection));
  PQclear(result);
  PQfinish(connection);
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: audience-fill DATABASE SCANS DAYS SEED\n");
    return 2;
  }
  std::string database = argv[1];
  long scans = std::stol(argv[2]), days = std::stol(argv[3]);
  std::mt19937_64 generator(std::stoull(argv[4]));
  {
    // The schema, as the service makes it; the service judges the facets
    // from these profiles when it starts.
    Result<std::unique_ptr<Storage>> storage = openStorage(database);
    if (storage.failed())
      return complain(storage.reason()), 1;
  }
  std::int64_t today = std::chrono::duration_cast<std::chrono::hours>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() /
                       24;
  std::uniform_real_distribution<double> unit(0, 1), freeGB(5, 900);
  const double memory[] = {3.9, 7.9, 15.9, 15.9, 15.9, 31.9, 31.9, 63.9};
  const char *windows[] = {"Microsoft Windows 11 Home", "Microsoft Windows 11 Pro",
                           "Microsoft Windows 10 Home", "Microsoft Windows 10 Pro"};
  Counts counts;
  for (long n = 0; n < scans; ++n) {
    std::string gpu = pick(adapters, generator);
    json document = {{"hardware",
                      {{"OS", windows[generator() % 4]},
                       {"WindowsMajor", 10},
                       {"NativeX64", unit(generator) > 0.01},
                       {"Desktop", unit(generator) > 0.35},
                       {"DirectX", gpu.starts_with("Microsoft Basic") ? "" : "11.0+"},
                       {"CPU", pick(processors, generator)},
                       {"GPU", gpu},
                       {"RamGB", memory[generator() % 8]},
                       {"Disks", {{{"Name", "C:"}, {"FreeGB", freeGB(generator)}}}}}}};
    ++counts[{today - std::int64_t(generator() % days), profileOf(document)}];
  }
  std::printf("%ld scans, %zu rollup rows\n", scans, counts.size());
  bool ok = database.starts_with("postgres") ? writePostgres(database, counts)
                                             : writeSqlite(database, counts);
  return ok ? 0 : 1;
}
