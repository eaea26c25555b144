// The service client against the loopback HTTPS test service. Runs only
// when the fixture provides the proxies (fake_service.py upload-tests).
#include "json.h"
#include "upload.h"

#include <windows.h>

#include <winhttp.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::optional<std::string> variable(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

std::string decodeBase64(const std::string &text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t value = alphabet.find(c);
    if (value == std::string::npos)
      continue;
    buffer = buffer << 6 | std::uint32_t(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += char((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

class Upload : public ::testing::Test {
protected:
  void SetUp() override {
    auto proxy = variable("PC_CHECK_TEST_PROXY");
    if (!proxy)
      GTEST_SKIP() << "needs the loopback service (fake_service.py upload-tests)";
    client = newHttpClient();
    client.httpsProxy = proxy;
    client.noProxy = std::nullopt;
    Scan scan;
    scan.OS = "Windows 11 Pro";
    scan.CPU = "Test CPU & <co>";
    scan.Disks = std::vector<Disk>{{"C:", 100.5}};
    ASSERT_FALSE(writeUpload(::Upload{std::string(43, 'Q'), scan}, document));
  }

  std::string path(const std::string &scenario) {
    return "/t/" + scenario + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           std::to_string(std::random_device{}());
  }

  // What the service recorded for a path, fetched through the client itself.
  json records(const std::string &recordedPath) { return control("/log?path=" + recordedPath); }

  json control(const std::string &target) {
    HttpRequest request;
    request.method = "GET";
    EXPECT_FALSE(parseHttpsUrl("https://pc-check.tamvex.example" + target, request.url));
    HttpResponse response;
    HttpClient controlClient = client;
    controlClient.httpsProxy = variable("PC_CHECK_TEST_PROXY");
    controlClient.noProxy = std::nullopt;
    Err error = send(controlClient, request, 1 << 20, response);
    EXPECT_FALSE(error) << error->text;
    return json::parse(response.body, nullptr, false);
  }

  static std::string header(const json &record, const std::string &name) {
    std::vector<std::string> found;
    for (const auto &pair : record["headers"])
      if (pair[0] == name)
        found.push_back(pair[1].get<std::string>());
    return ::testing::PrintToString(found);
  }

  HttpClient client;
  std::string document;
};

TEST_F(Upload, StatusRulesAndAttempts) {
  struct Case {
    const char *scenario;
    std::optional<std::string> error;
    std::size_t requests;
    const char *cause = ""; // how the last attempt's failure begins
  } cases[] = {
      {"stored", std::nullopt, 1},
      {"trailing", std::nullopt, 1},
      {"capital", "upload unavailable (HTTP 200)", 1},
      {"open", "upload unavailable (HTTP 200)", 1},
      {"created", "upload unavailable (HTTP 201)", 1},
      {"redirect", "upload unavailable (HTTP 302)", 1},
      {"notfound", "upload unavailable (HTTP 404)", 1},
      {"flaky", std::nullopt, 2},
      {"down", "upload unavailable", 2, "upload unavailable (HTTP 503)"},
      {"drop", "upload unavailable", 2, "WinHttpReceiveResponse failed (error 1"},
  };
  for (const Case &c : cases) {
    std::string target = path(c.scenario);
    Err error = uploadScan(client, "https://pc-check.tamvex.example" + target, document);
    EXPECT_EQ(error ? std::optional(error->text) : std::nullopt, c.error) << c.scenario;
    std::string cause = error && error->cause ? error->cause->text : "";
    EXPECT_EQ(cause.substr(0, std::string_view(c.cause).size()), c.cause) << cause;
    json seen = records(target);
    ASSERT_EQ(seen.size(), c.requests) << c.scenario;
    for (const json &request : seen) {
      EXPECT_EQ(request["method"], "POST");
      EXPECT_EQ(decodeBase64(request["body"]), document) << c.scenario;
      EXPECT_EQ(header(request, "content-type"), "{ \"application/json\" }");
      EXPECT_EQ(header(request, "user-agent"), "{ \"TAM-VEX-PC-Check/1.3\" }");
      EXPECT_EQ(header(request, "content-length"),
                "{ \"" + std::to_string(document.size()) + "\" }");
      EXPECT_EQ(header(request, "cookie"), "{}");
      EXPECT_EQ(header(request, "proxy-authorization"), "{}");
    }
  }
  // The redirect was not followed.
  EXPECT_TRUE(records("/t/stored/moved").empty());
}

// Whether this system's WinHTTP takes the gzip decompression option.
bool systemDecompresses() {
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  bool accepted = WinHttpSetOption(session, WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
  WinHttpCloseHandle(session);
  return accepted;
}

// The service gzips its answer whenever the request asks for it: the client
// asks exactly when the system can undo it, and reads the answer either way.
TEST_F(Upload, GzipAskedForOnlyWhereTheSystemDecompresses) {
  std::string target = path("gzip");
  Err error = uploadScan(client, "https://pc-check.tamvex.example" + target, document);
  EXPECT_FALSE(error) << error->text;
  json seen = records(target);
  ASSERT_EQ(seen.size(), 1u);
  bool asked = header(seen[0], "accept-encoding").find("gzip") != std::string::npos;
  EXPECT_EQ(asked, systemDecompresses());
  std::cout << "[ note ] gzip " << (asked ? "asked for and decompressed" : "not offered here")
            << "\n";
}

TEST_F(Upload, EachAttemptEndsAtItsDeadline) {
  client.timeout = std::chrono::milliseconds(1500);
  std::string target = path("slow");
  auto start = Clock::now();
  Err error = uploadScan(client, "https://pc-check.tamvex.example" + target, document);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "upload unavailable");
  ASSERT_TRUE(error->cause);
  // Which step was under way depends on the system's WinHTTP.
  EXPECT_TRUE(error->cause->text.ends_with(" did not finish before the deadline"))
      << error->cause->text;
  // Two attempts of 1.5 s and the pause; the service answers only after 5 s.
  EXPECT_LT(seconds, 4.8);
  client.timeout = requestTimeout;
  EXPECT_EQ(records(target).size(), 2u);
}

// An answer that never completes ends with its attempt: a body cut off at
// the deadline is judged as far as it came, a head never finished is no
// answer at all.
TEST_F(Upload, AnswersThatNeverCompleteEndAtTheDeadline) {
  struct Case {
    const char *scenario;
    const char *error;
    std::size_t requests;
  } cases[] = {
      {"trickle-body", "upload unavailable (HTTP 200)", 1},
      {"stall-body", "upload unavailable (HTTP 200)", 1},
      {"trickle-head", "upload unavailable", 2},
  };
  const auto limit = std::chrono::milliseconds(1500);
  for (const Case &c : cases) {
    client.timeout = limit;
    std::string target = path(c.scenario);
    auto start = Clock::now();
    Err error = uploadScan(client, "https://pc-check.tamvex.example" + target, document);
    auto took = Clock::now() - start;
    ASSERT_TRUE(error) << c.scenario;
    EXPECT_EQ(error->text, c.error) << c.scenario;
    auto allowed = c.requests * limit + (c.requests - 1) * retryPause + std::chrono::seconds(1);
    EXPECT_LT(took, allowed) << c.scenario;
    client.timeout = requestTimeout;
    EXPECT_EQ(records(target).size(), c.requests) << c.scenario;
  }
}

TEST_F(Upload, CertificatesAreVerified) {
  std::string spares = variable("PC_CHECK_TEST_SPARE_PROXIES").value_or("");
  ASSERT_NE(spares.find(','), std::string::npos);
  const char *hosts[] = {"untrusted.tamvex.example", "wrongname.tamvex.example"};
  for (int i = 0; i < 2; ++i) {
    const char *host = hosts[i];
    client.httpsProxy =
        i == 0 ? spares.substr(0, spares.find(',')) : spares.substr(spares.find(',') + 1);
    std::string target = path("stored");
    Err error = uploadScan(client, std::string("https://") + host + target, document);
    ASSERT_TRUE(error) << host;
    EXPECT_EQ(error->text, "upload unavailable") << host;
    client.httpsProxy = variable("PC_CHECK_TEST_PROXY");
    EXPECT_TRUE(records(target).empty()) << host;
  }
}

// Wine's WinHTTP carries on with the TLS handshake after a proxy's 407 to
// CONNECT, so the challenge itself cannot be played here; this checks that a
// proxy URL with credentials is used and that they never reach the origin.
TEST_F(Upload, ProxyCredentialsNeverReachTheOrigin) {
  std::string proxy = *variable("PC_CHECK_TEST_PROXY");
  client.httpsProxy = "http://user:p%40ss@" + proxy.substr(proxy.find("//") + 2);
  std::string target = path("stored");
  Err error = uploadScan(client, "https://pc-check.tamvex.example" + target, document);
  EXPECT_FALSE(error) << error->text;
  json seen = records(target);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "proxy-authorization"), "{}");
  EXPECT_EQ(header(seen[0], "authorization"), "{}");
}

TEST_F(Upload, NoProxyExemptionConnectsDirectly) {
  client.noProxy = "example.org, .tamvex.example";
  std::string target = path("stored");
  Err error = uploadScan(client, "https://pc-check.tamvex.example" + target, document);
  // The host exists only behind the proxy: going direct, WinHTTP itself
  // fails to resolve its name (12007), which it never tries through a proxy.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "upload unavailable");
  ASSERT_TRUE(error->cause);
  EXPECT_NE(error->cause->text.find("(error 12007)"), std::string::npos) << error->cause->text;
  EXPECT_TRUE(records(target).empty());
}

TEST_F(Upload, InvalidEndpointFailsAtOnce) {
  Err error = uploadScan(client, "https://pc-check.tamvex.example/a b", document);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "invalid URL \"https://pc-check.tamvex.example/a b\"");
}

} // namespace
