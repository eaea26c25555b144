#include "routes.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

constexpr std::string_view scansPath = "/api/device-check/scans";

bool isScanId(std::string_view id) {
  if (id.size() != 43)
    return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      return false;
  return true;
}

// The path of an origin-form or absolute-form target, query included. Some
// clients send the absolute form inside a proxy tunnel.
std::string_view pathOf(std::string_view target) {
  if (std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && !target.starts_with('/')) {
    std::size_t slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  return target;
}

bool isUpload(const nlohmann::json &document) {
  using json = nlohmann::json;
  if (!document.is_object() || !document.contains("scanId") || !document.contains("hardware"))
    return false;
  const json &id = document["scanId"];
  if (!id.is_string() || !isScanId(id.get<std::string>()))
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

std::string lower(std::string_view text) {
  std::string result(text);
  for (char &c : result)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool isJson(std::string_view contentType) {
  return lower(trim(contentType.substr(0, contentType.find(';')))) == "application/json";
}

// Nothing is decompressed: a body is taken as it came or not at all.
bool isIdentity(std::string_view contentEncoding) {
  std::string encoding = lower(trim(contentEncoding));
  return encoding.empty() || encoding == "identity";
}

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

void log(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::optional<std::string> readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Makes the answers to one request. Copied into storage callbacks, so it
// keeps what it needs of the request, not the request.
class Answer {
public:
  Answer(const Site &site, const Request &request)
      : tls_(site.tls), version_(request.version()), keepAlive_(request.keep_alive()) {}

  Response json(http::status status, std::string body) const {
    Response response = make(status, std::move(body), "application/json");
    response.set(http::field::cache_control, "no-store");
    return response;
  }

  // A page or one of its assets, under the strict policy.
  Response page(const std::optional<std::string> &content, const char *type) const {
    Response response = content ? make(http::status::ok, *content, type)
                                : make(http::status::not_found, "", "text/plain");
    response.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; "
                 "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                 "form-action 'none'; frame-ancestors 'none'");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    return response;
  }

private:
  Response make(http::status status, std::string body, const char *type) const {
    Response response{status, version_};
    response.set(http::field::content_type, type);
    if (tls_)
      response.set(http::field::strict_transport_security, "max-age=31536000");
    response.body() = std::move(body);
    response.keep_alive(keepAlive_);
    response.prepare_payload();
    return response;
  }

  bool tls_;
  unsigned version_;
  bool keepAlive_;
};

Response unavailable(const Answer &answer, const std::string &problem) {
  log("storage: " + problem);
  return answer.json(http::status::service_unavailable,
                     R"({"error":"the scan store is unavailable"})");
}

void upload(const Site &site, const Request &request, const Answer &answer,
            std::function<void(Response)> respond) {
  if (!isJson(view(request[http::field::content_type])) ||
      !isIdentity(view(request[http::field::content_encoding])))
    return respond(answer.json(http::status::unsupported_media_type,
                               R"({"error":"the upload must be application/json"})"));
  auto document = nlohmann::json::parse(request.body(), nullptr, false);
  if (document.is_discarded() || !isUpload(document))
    return respond(answer.json(http::status::bad_request, R"({"error":"not an upload document"})"));
  site.storage.insert(document["scanId"].get<std::string>(), request.body(),
                      [answer, respond = std::move(respond)](StoreResult result) {
                        switch (result.outcome) {
                        case Stored::New:
                        case Stored::Same:
                          return respond(answer.json(http::status::ok, R"({"state":"stored"})"));
                        case Stored::Conflict:
                          return respond(
                              answer.json(http::status::conflict,
                                          R"({"error":"a scan with this identifier exists"})"));
                        case Stored::Failed: return respond(unavailable(answer, result.problem));
                        }
                      });
}

void scan(const Site &site, const Request &request, std::string_view id, const Answer &answer,
          std::function<void(Response)> respond) {
  Response notFound = answer.json(http::status::not_found, R"({"error":"not found"})");
  if (!isScanId(id))
    return respond(notFound);
  if (request.method() == http::verb::get)
    return site.storage.find(
        std::string(id), [answer, notFound, respond = std::move(respond)](Found found) {
          if (!found.problem.empty())
            return respond(unavailable(answer, found.problem));
          respond(found.document ? answer.json(http::status::ok, *found.document) : notFound);
        });
  site.storage.remove(std::string(id),
                      [answer, notFound, respond = std::move(respond)](StoreResult result) {
                        switch (result.outcome) {
                        case Stored::New:
                          return respond(answer.json(http::status::ok, R"({"state":"deleted"})"));
                        case Stored::Failed: return respond(unavailable(answer, result.problem));
                        default: return respond(notFound);
                        }
                      });
}

} // namespace

void route(const Site &site, const Request &request, std::function<void(Response)> respond) {
  Answer answer(site, request);
  std::string_view path = pathOf(view(request.target()));
  path = path.substr(0, path.find('?'));
  http::verb method = request.method();
  Response notFound = answer.json(http::status::not_found, R"({"error":"not found"})");

  if (path == scansPath)
    return method == http::verb::post ? upload(site, request, answer, std::move(respond))
                                      : respond(answer.json(http::status::method_not_allowed,
                                                            R"({"error":"method not allowed"})"));
  if (path.starts_with(std::string(scansPath) + "/")) {
    if (method != http::verb::get && method != http::verb::delete_)
      return respond(
          answer.json(http::status::method_not_allowed, R"({"error":"method not allowed"})"));
    return scan(site, request, path.substr(scansPath.size() + 1), answer, std::move(respond));
  }
  if (method != http::verb::get)
    return respond(notFound);
  if (path == "/healthz")
    return site.storage.healthy([answer, respond = std::move(respond)](bool answered) {
      respond(answered ? answer.json(http::status::ok, R"({"state":"ok"})")
                       : answer.json(http::status::service_unavailable,
                                     R"({"error":"the scan store does not answer"})"));
    });
  if (path == "/pc-check/report/" || path == "/zh/pc-check/report/") {
    auto html = readFile(site.assets + "/report.html");
    if (html && html->find("{{lang}}") != std::string::npos)
      html->replace(html->find("{{lang}}"), 8, path.starts_with("/zh/") ? "zh" : "en");
    return respond(answer.page(html, "text/html; charset=utf-8"));
  }
  for (auto [name, type] : {std::pair{"report.mjs", "text/javascript; charset=utf-8"},
                            std::pair{"verdict.mjs", "text/javascript; charset=utf-8"},
                            std::pair{"report.css", "text/css; charset=utf-8"}})
    if (path == std::string("/pc-check/assets/") + name)
      return respond(answer.page(readFile(site.assets + "/" + name), type));
  if (path == "/pc-check/requirements.json")
    return respond(answer.page(readFile(site.requirements), "application/json"));
  respond(notFound);
}

std::string logPath(std::string_view target) {
  std::string_view path = pathOf(target);
  std::string shown;
  if (path.starts_with(std::string(scansPath) + "/")) {
    shown = std::string(scansPath) + "/{id}";
    path = path.substr(scansPath.size() + 1);
    path = path.substr(std::min(path.find_first_of("/?"), path.size()));
  }
  for (char c : path) {
    if (shown.size() >= 200)
      break;
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte >= 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}
