// The route table and the handlers in process: the shipped pages and
// requirements, a storage in memory, no socket. What needs a real socket
// or database stays with the end-to-end suites.
#include "support/fake_storage.h"
#include "support/shipped.h"

#include "audience.h"
#include "digest.h"
#include "pages.h"
#include "routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <set>

namespace {

using json = nlohmann::json;

constexpr const char *token = "correct horse";

const Assets &assets() {
  static const Assets loaded = std::move(*Assets::load(SHIPPED_ASSETS));
  return loaded;
}

const AdminTokens &adminTokens() {
  static const AdminTokens loaded = [] {
    std::string path = testing::TempDir() + "/handler-test-tokens";
    std::ofstream(path) << sha256Hex(token) << "\n";
    return *AdminTokens::load(path);
  }();
  return loaded;
}

// The service as main wires it, over a fake storage, the audience on or off.
class Service {
public:
  explicit Service(bool audienceOn) : rollup_(shipped()) {
    storage.judge = rollup_.fingerprint(); // the facets judged as this instance judges them
    site_.adminTokens = audienceOn ? &adminTokens() : nullptr;
    site_.signIns = &signIns_;
    site_.audienceNoise = &noise_;
    site_.releases = &releases_;
  }

  // The answer, given before serve() returns.
  Response ask(http::verb method, std::string target, std::string body = "",
               std::string authorization = "", std::string client = "192.0.2.1") {
    std::optional<Response> answer;
    start(method, target, answer, std::move(body), std::move(authorization), std::move(client));
    EXPECT_TRUE(answer) << "no answer to " << target;
    return answer ? *answer : Response{};
  }

  // Hands the request on; `answer` is set whenever it is answered.
  void start(http::verb method, std::string target, std::optional<Response> &answer,
             std::string body = "", std::string authorization = "",
             std::string client = "192.0.2.1") {
    Request request{method, target, 11};
    if (!body.empty()) {
      request.set(http::field::content_type, "application/json");
      request.body() = std::move(body);
    }
    if (!authorization.empty())
      request.set(http::field::authorization, authorization);
    request.prepare_payload();
    handler_.serve(request, client, [&answer](Response response) { answer = std::move(response); });
  }

  FakeStorage storage;

private:
  Rollup rollup_;
  SignInLimiter signIns_;
  CellNoise noise_{"secret", 1.0, cellsPerScan(shipped())};
  ReleaseCache releases_;
  Site site_{storage, assets(), shipped(), rollup_};
  Handler handler_ = siteHandler(site_);
};

std::string upload(const std::string &scanId, const std::string &cpu = "Test CPU") {
  return json{{"scanId", scanId},
              {"hardware",
               {{"Platform", "Windows"},
                {"OS", "Microsoft Windows 11 Pro"},
                {"Arch", "64-bit"},
                {"CPU", cpu},
                {"GPU", "NVIDIA GeForce GTX 1060 6GB"},
                {"DirectX", "11.0+"},
                {"RamGB", 15.9375},
                {"Disks", {{{"Name", "C:"}, {"FreeGB", 212.5}}}},
                {"WindowsMajor", 10},
                {"WindowsClient", true},
                {"NativeX64", true},
                {"Desktop", true}}}}
      .dump();
}

const std::string scanId = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE";

std::string errorOf(const Response &response) {
  return json::parse(response.body(), nullptr, false).value("error", "");
}

// Every page of the page table, in every language, and the same path short
// of its slash: served while the audience is on, and the audience's files
// (whatever row a language adds for them) answered 404 while it is off,
// whatever the method. A page in a language the table lacks is never served.
TEST(PageTable, EveryPageInEveryLanguageHasOneGate) {
  const std::set<std::string_view> audienceFiles = {
      "audience.html",    "audience.mjs",          "audience-words.mjs",  "audience-charts.mjs",
      "audience-csv.mjs", "audience-sections.mjs", "audience-sign-in.mjs"};
  for (bool audienceOn : {false, true}) {
    Service service(audienceOn);
    for (const Page &page : pages) {
      std::string path(page.path);
      bool audienceFile =
          audienceFiles.contains(page.file) || page.file.starts_with("strings/audience/");
      bool served = audienceOn || !audienceFile;
      SCOPED_TRACE(path + (audienceOn ? " (audience on)" : " (audience off)"));
      EXPECT_EQ(service.ask(http::verb::get, path).result_int(), served ? 200 : 404);
      EXPECT_EQ(service.ask(http::verb::head, path).result_int(), served ? 200 : 404);
      Response posted = service.ask(http::verb::post, path);
      EXPECT_EQ(posted.result_int(), served ? 405 : 404);
      if (served) {
        EXPECT_EQ(posted[http::field::allow], "GET, HEAD");
      }
      if (!page.html())
        continue;
      std::string bare = path.substr(0, path.size() - 1);
      Response moved = service.ask(http::verb::get, bare + "?for=x");
      EXPECT_EQ(moved.result_int(), served ? 308 : 404);
      if (served) {
        EXPECT_EQ(moved[http::field::location], path + "?for=x");
      }
    }
    for (const char *path : {"/it/pc-check/audience/", "/xx/pc-check/report/",
                             "/it/pc-check/audience", "/pc-check/assets/other.mjs"})
      EXPECT_EQ(service.ask(http::verb::get, path).result_int(), 404) << path;
    int api = service.ask(http::verb::get, "/api/device-check/audience").result_int();
    EXPECT_EQ(api, audienceOn ? 401 : 404);
    EXPECT_EQ(service.ask(http::verb::post, "/api/device-check/audience").result_int(),
              audienceOn ? 405 : 404);
  }
}

TEST(Routes, AMethodAPathDoesNotTakeIsAnswered405WithAllow) {
  struct Case {
    http::verb method;
    std::string path;
    std::string allow;
  };
  Service service(true);
  for (const Case &c : std::vector<Case>{
           {http::verb::put, "/api/device-check/scans", "POST"},
           {http::verb::get, "/api/device-check/scans", "POST"},
           {http::verb::post, "/api/device-check/scans/" + scanId, "GET, HEAD, DELETE"},
           {http::verb::delete_, "/api/device-check/scans/" + scanId + "/report", "GET, HEAD"},
           {http::verb::post, "/healthz", "GET, HEAD"},
           {http::verb::delete_, "/pc-check/report/", "GET, HEAD"},
       }) {
    Response response = service.ask(c.method, c.path);
    EXPECT_EQ(response.result_int(), 405) << c.path;
    EXPECT_EQ(response[http::field::allow], c.allow) << c.path;
  }
}

// An upload is stored with what it counts in the audience rollup; a retry
// of the same bytes is answered as stored, other bytes under its
// identifier are refused, and a delete takes back exactly what was counted.
TEST(Scans, StoreRetryConflictReadAndDelete) {
  Service service(false);
  std::string scans = "/api/device-check/scans";
  EXPECT_EQ(service.ask(http::verb::post, scans, upload(scanId)).body(), R"({"state":"stored"})");
  ASSERT_EQ(service.storage.counted.count(scanId), 1u);
  const Counted &counted = service.storage.counted[scanId];
  EXPECT_EQ(json::parse(counted.profile)["ram"], 16);
  EXPECT_FALSE(counted.facets.empty());

  EXPECT_EQ(service.ask(http::verb::post, scans, upload(scanId)).result_int(), 200);
  EXPECT_EQ(service.ask(http::verb::post, scans, upload(scanId, "Other")).result_int(), 409);
  EXPECT_EQ(service.ask(http::verb::get, scans + "/" + scanId).body(), upload(scanId));
  json report = json::parse(service.ask(http::verb::get, scans + "/" + scanId + "/report").body());
  EXPECT_EQ(report["lines"].size(), partOrder.size());

  EXPECT_EQ(service.ask(http::verb::delete_, scans + "/" + scanId).result_int(), 200);
  EXPECT_TRUE(service.storage.counted.empty()) << "the delete took back other facets";
  EXPECT_EQ(service.ask(http::verb::delete_, scans + "/" + scanId).result_int(), 404);
  EXPECT_EQ(service.ask(http::verb::get, scans + "/" + scanId).result_int(), 404);
  EXPECT_EQ(service.ask(http::verb::get, scans + "/not-an-id").result_int(), 404);
}

// An upload whose counts are below zero is no measurement: refused, and
// nothing stored. Zero, written as -0 too, is a reading the checker makes.
TEST(Scans, CountsBelowZeroAreRefused) {
  struct Case {
    const char *field;
    json value;
    int status;
  };
  for (const Case &c : std::vector<Case>{{"WindowsMajor", -1, 400},
                                         {"RamGB", -0.5, 400},
                                         {"FreeGB", -1, 400},
                                         {"RamGB", -0.0, 200},
                                         {"WindowsMajor", 0, 200}}) {
    Service service(false);
    json document = json::parse(upload(scanId));
    json &target =
        std::string(c.field) == "FreeGB" ? document["hardware"]["Disks"][0] : document["hardware"];
    target[c.field] = c.value;
    Response response = service.ask(http::verb::post, "/api/device-check/scans", document.dump());
    EXPECT_EQ(response.result_int(), c.status) << c.field << " " << c.value;
    EXPECT_EQ(service.storage.scans.size(), c.status == 200 ? 1u : 0u) << c.field;
  }
}

// A storage that fails is answered 503 with Retry-After on every route that
// asks it, and the health check tells a database that does not answer from
// one whose writes fail by the failure's kind.
TEST(Storage, FailuresAreAnswered503AndHealthTellsTheirKind) {
  Service service(false);
  EXPECT_EQ(service.ask(http::verb::get, "/healthz").body(), R"({"state":"ok"})");
  service.storage.health = fail(ErrKind::WritesFail, "disk I/O error");
  Response writes = service.ask(http::verb::get, "/healthz");
  EXPECT_EQ(writes.result_int(), 503);
  EXPECT_EQ(errorOf(writes), "writes to the scan store fail");

  service.storage.failure = fail(ErrKind::Unavailable, "connection refused");
  Response health = service.ask(http::verb::get, "/healthz");
  EXPECT_EQ(errorOf(health), "the scan store does not answer");
  for (auto [method, target, body] : std::vector<std::tuple<http::verb, std::string, std::string>>{
           {http::verb::post, "/api/device-check/scans", upload(scanId)},
           {http::verb::get, "/api/device-check/scans/" + scanId, ""},
           {http::verb::delete_, "/api/device-check/scans/" + scanId, ""},
           {http::verb::get, "/api/device-check/scans/" + scanId + "/report", ""}}) {
    Response response = service.ask(method, target, body);
    EXPECT_EQ(response.result_int(), 503) << target;
    EXPECT_EQ(response[http::field::retry_after], "5") << target;
  }
}

// The audience answers a signed-in vendor from each closed day's release,
// made once from the facet counts and kept: what the counts do after it
// never changes the figures. A wrong token is refused, and refused harder
// past the limit.
TEST(Audience, FiguresFromReleasesMadeOnceForClosedDays) {
  Service service(true);
  std::int64_t today = dayOf(std::chrono::system_clock::now());
  std::int64_t closed = dayOf(std::chrono::system_clock::now() - std::chrono::seconds(1)) - 1;
  service.storage.facets = {{closed, facetText(json::array({"scans"})), 40}};
  service.storage.profiles = {{closed, "{}", 40}};
  std::string target =
      "/api/device-check/audience?from=" + formatDay(closed - 2) + "&to=" + formatDay(today);
  auto ask = [&] {
    Response figures = service.ask(http::verb::get, target, "", std::string("Bearer ") + token);
    EXPECT_EQ(figures.result_int(), 200);
    return json::parse(figures.body(), nullptr, false);
  };
  json first = ask();
  EXPECT_EQ(first["to"], formatDay(closed));
  EXPECT_EQ(first["days"].size(), 3u);
  EXPECT_EQ(service.storage.kept.size(), 3u) << "each closed day is released and kept";
  EXPECT_EQ(first["releases"].size(), 1u);

  service.storage.facets = {{closed, facetText(json::array({"scans"})), 41}};
  EXPECT_EQ(ask(), first) << "a released day changed with its counts";

  EXPECT_EQ(service.ask(http::verb::get, target, "", "Bearer wrong").result_int(), 401);
  int status = 0;
  for (std::size_t i = 0; i < SignInLimiter::maxFailures; ++i)
    status = service.ask(http::verb::get, target, "", "Bearer wrong").result_int();
  EXPECT_EQ(status, 429);
  // Past its limit an address is refused before its token is looked at,
  // the right one too; another address still signs in.
  EXPECT_EQ(service.ask(http::verb::get, target, "", std::string("Bearer ") + token).result_int(),
            429);
  Response elsewhere =
      service.ask(http::verb::get, target, "", std::string("Bearer ") + token, "192.0.2.2");
  EXPECT_EQ(json::parse(elsewhere.body(), nullptr, false), first);
  EXPECT_EQ(service
                .ask(http::verb::get, "/api/device-check/audience?from=x&to=y", "",
                     std::string("Bearer ") + token, "192.0.2.2")
                .result_int(),
            400);
}

// The audience's figures are made in its own class of work, never on the
// thread that took the request (a network thread, where uploads wait) nor
// on the writer's, which answers when releases are kept: the first answer,
// whose days are released and kept, and the next, from the cache, alike.
TEST(Audience, FiguresAreMadeInTheAudiencesOwnClassOfWork) {
  Service service(true);
  service.storage.asThreads = true;
  std::int64_t closed = dayOf(std::chrono::system_clock::now() - std::chrono::seconds(1)) - 1;
  service.storage.facets = {{closed, facetText(json::array({"scans"})), 40}};
  service.storage.profiles = {{closed, "{}", 40}};
  std::string target =
      "/api/device-check/audience?from=" + formatDay(closed - 30) + "&to=" + formatDay(closed);
  for (const char *time : {"first", "cached"}) {
    std::optional<Response> answer;
    service.start(http::verb::get, target, answer, "", std::string("Bearer ") + token);
    EXPECT_FALSE(answer) << time << ": answered on the request's thread";
    for (bool ran = true; ran;) {
      ran = FakeStorage::runFirst(service.storage.audienceQueue);
      if (!ran && (ran = FakeStorage::runFirst(service.storage.writerQueue))) {
        EXPECT_FALSE(answer) << time << ": answered on the writer's thread";
      }
    }
    ASSERT_TRUE(answer) << time;
    EXPECT_EQ(answer->result_int(), 200) << time;
  }
}

} // namespace
