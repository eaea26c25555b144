// pc-check-service: stores the checker's uploads and serves the report page.
//
//   POST   /api/device-check/scans         store an upload: 200 {"state":"stored"}
//   GET    /api/device-check/scans/{id}    the stored document, as received
//   DELETE /api/device-check/scans/{id}    remove it
//   GET    /pc-check/report/, /zh/pc-check/report/   the report page
//
// The identifier is the only key; there is no listing.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

namespace {

constexpr std::size_t maxUploadBytes = 64 * 1024;
const std::regex scanIdPattern("^[A-Za-z0-9_-]{43}$");

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8443;
  std::string certificate, key; // both empty: plain HTTP behind a TLS proxy
  std::string database = "pc-check-scans.sqlite3";
  std::string requirements = PC_CHECK_SERVICE_ASSETS "/requirements.json";
  std::string assets = PC_CHECK_SERVICE_ASSETS;
};

const char *usage =
    "usage: pc-check-service [--listen ADDRESS] [--port N] [--cert FILE --key FILE]\n"
    "                        [--database FILE] [--requirements FILE] [--assets DIR]\n";

std::optional<Options> parseOptions(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc)
      return std::nullopt;
    std::string value = argv[++i];
    if (name == "--listen")
      options.listen = value;
    else if (name == "--port")
      options.port = std::stoi(value);
    else if (name == "--cert")
      options.certificate = value;
    else if (name == "--key")
      options.key = value;
    else if (name == "--database")
      options.database = value;
    else if (name == "--requirements")
      options.requirements = value;
    else if (name == "--assets")
      options.assets = value;
    else
      return std::nullopt;
  }
  if (options.certificate.empty() != options.key.empty())
    return std::nullopt;
  return options;
}

// ---- Storage ----------------------------------------------------------------

// One connection, one statement at a time: every upload is committed before
// it is answered.
class Store {
public:
  bool open(const std::string &path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
      return false;
    return exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL") &&
           exec("CREATE TABLE IF NOT EXISTS scans (id TEXT PRIMARY KEY, document BLOB NOT NULL,"
                " stored_at INTEGER NOT NULL)");
  }
  ~Store() { sqlite3_close(db_); }

  enum class Insert { Stored, Exists, Failed };

  Insert insert(const std::string &id, const std::string &document) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt *statement = prepare("INSERT INTO scans VALUES (?, ?, ?)");
    if (!statement)
      return Insert::Failed;
    sqlite3_bind_text(statement, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 2, document.data(), int(document.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3,
                       std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result == SQLITE_DONE)
      return Insert::Stored;
    return result == SQLITE_CONSTRAINT ? Insert::Exists : Insert::Failed;
  }

  std::optional<std::string> find(const std::string &id) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt *statement = prepare("SELECT document FROM scans WHERE id = ?");
    if (!statement)
      return std::nullopt;
    sqlite3_bind_text(statement, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    std::optional<std::string> document;
    if (sqlite3_step(statement) == SQLITE_ROW)
      document.emplace(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                       sqlite3_column_bytes(statement, 0));
    sqlite3_finalize(statement);
    return document;
  }

  bool remove(const std::string &id) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt *statement = prepare("DELETE FROM scans WHERE id = ?");
    if (!statement)
      return false;
    sqlite3_bind_text(statement, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    bool removed = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db_) > 0;
    sqlite3_finalize(statement);
    return removed;
  }

private:
  bool exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *statement = nullptr;
    return sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK ? statement : nullptr;
  }

  sqlite3 *db_ = nullptr;
  std::mutex mutex_;
};

// ---- The upload document ----------------------------------------------------

bool isUpload(const nlohmann::json &document) {
  using json = nlohmann::json;
  if (!document.is_object() || !document.contains("scanId") || !document.contains("hardware"))
    return false;
  const json &id = document["scanId"];
  if (!id.is_string() || !std::regex_match(id.get<std::string>(), scanIdPattern))
    return false;
  const json &hardware = document["hardware"];
  if (!hardware.is_object())
    return false;
  for (const char *text : {"Platform", "OS", "Arch", "CPU", "GPU", "DirectX"})
    if (!hardware.contains(text) || !hardware[text].is_string())
      return false;
  for (const char *truth : {"WindowsClient", "NativeX64", "Desktop"})
    if (!hardware.contains(truth) || !hardware[truth].is_boolean())
      return false;
  if (!hardware.contains("RamGB") || !hardware["RamGB"].is_number() ||
      !hardware.contains("WindowsMajor") || !hardware["WindowsMajor"].is_number_integer() ||
      !hardware.contains("Disks"))
    return false;
  const json &disks = hardware["Disks"];
  if (disks.is_null())
    return true;
  if (!disks.is_array())
    return false;
  for (const json &disk : disks)
    if (!disk.is_object() || !disk.contains("Name") || !disk["Name"].is_string() ||
        !disk.contains("FreeGB") || !disk["FreeGB"].is_number())
      return false;
  return true;
}

bool isJsonContentType(const std::string &value) {
  std::string type = value.substr(0, value.find(';'));
  while (!type.empty() && type.back() == ' ')
    type.pop_back();
  for (char &c : type)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/json";
}

void answer(httplib::Response &response, int status, const std::string &body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body, "application/json");
}

// ---- The report page --------------------------------------------------------

std::optional<std::string> readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void setPageHeaders(httplib::Response &response) {
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; style-src 'self'; "
                      "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                      "form-action 'none'; frame-ancestors 'none'");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
}

void serveAsset(httplib::Response &response, const std::optional<std::string> &content,
                const char *type) {
  setPageHeaders(response);
  if (!content) {
    response.status = 404;
    return;
  }
  response.set_content(*content, type);
}

// A route's pattern. A request line may carry the absolute form of its
// target ("POST https://host/path"), which a server must accept; some
// clients send it inside a proxy tunnel.
std::string route(const std::string &path) { return "(?:https?://[^/]+)?" + path; }

void routes(httplib::Server &server, Store &store, const Options &options) {
  server.set_payload_max_length(maxUploadBytes);

  server.Post(route("/api/device-check/scans"), [&](const httplib::Request &request,
                                                    httplib::Response &response) {
    if (!isJsonContentType(request.get_header_value("Content-Type")))
      return answer(response, 415, R"({"error":"the upload must be application/json"})");
    auto document = nlohmann::json::parse(request.body, nullptr, false);
    if (document.is_discarded() || !isUpload(document))
      return answer(response, 400, R"({"error":"not an upload document"})");
    switch (store.insert(document["scanId"].get<std::string>(), request.body)) {
    case Store::Insert::Stored: return answer(response, 200, R"({"state":"stored"})");
    case Store::Insert::Exists:
      return answer(response, 409, R"({"error":"a scan with this identifier exists"})");
    case Store::Insert::Failed:
      return answer(response, 500, R"({"error":"could not store the scan"})");
    }
  });

  const std::string scanPath = route(R"(/api/device-check/scans/([^/]*))");
  server.Get(scanPath, [&](const httplib::Request &request, httplib::Response &response) {
    std::string id = request.matches[1];
    auto document = std::regex_match(id, scanIdPattern) ? store.find(id) : std::nullopt;
    if (!document)
      return answer(response, 404, R"({"error":"not found"})");
    answer(response, 200, *document);
  });
  server.Delete(scanPath, [&](const httplib::Request &request, httplib::Response &response) {
    std::string id = request.matches[1];
    if (!std::regex_match(id, scanIdPattern) || !store.remove(id))
      return answer(response, 404, R"({"error":"not found"})");
    answer(response, 200, R"({"state":"deleted"})");
  });

  const std::string assets = options.assets;
  for (const char *prefix : {"", "/zh"}) {
    std::string page = std::string(prefix) + "/pc-check/report/";
    std::string language = *prefix ? "zh" : "en";
    server.Get(route(page),
               [assets, language](const httplib::Request &, httplib::Response &response) {
                 auto html = readFile(assets + "/report.html");
                 if (html && html->find("{{lang}}") != std::string::npos)
                   html->replace(html->find("{{lang}}"), 8, language);
                 serveAsset(response, html, "text/html; charset=utf-8");
               });
  }
  server.Get(route(R"(/pc-check/assets/report\.js)"), [assets](const httplib::Request &,
                                                               httplib::Response &response) {
    serveAsset(response, readFile(assets + "/report.js"), "text/javascript; charset=utf-8");
  });
  server.Get(route(R"(/pc-check/assets/report\.css)"),
             [assets](const httplib::Request &, httplib::Response &response) {
               serveAsset(response, readFile(assets + "/report.css"), "text/css; charset=utf-8");
             });
  const std::string requirements = options.requirements;
  server.Get(route(R"(/pc-check/requirements\.json)"),
             [requirements](const httplib::Request &, httplib::Response &response) {
               serveAsset(response, readFile(requirements), "application/json");
             });
}

} // namespace

int main(int argc, char **argv) {
  auto options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << usage;
    return 2;
  }
  Store store;
  if (!store.open(options->database)) {
    std::cerr << "cannot open the database " << options->database << "\n";
    return 1;
  }
  std::unique_ptr<httplib::Server> server;
  if (options->certificate.empty())
    server = std::make_unique<httplib::Server>();
  else
    server =
        std::make_unique<httplib::SSLServer>(options->certificate.c_str(), options->key.c_str());
  if (!server->is_valid()) {
    std::cerr << "cannot load the TLS certificate or key\n";
    return 1;
  }
  routes(*server, store, *options);
  int port = options->port;
  if (port == 0)
    port = server->bind_to_any_port(options->listen);
  else if (!server->bind_to_port(options->listen, port))
    port = -1;
  if (port < 0) {
    std::cerr << "cannot listen on " << options->listen << ":" << options->port << "\n";
    return 1;
  }
  std::cout << "listening on " << options->listen << ":" << port << std::endl;
  return server->listen_after_bind() ? 0 : 1;
}
