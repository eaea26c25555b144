// The service's pure decisions, as tables: content negotiation, revalidation
// and what the access log shows of a path; and how the storage writer
// gathers a batch.
#include "admin.h"
#include "assets.h"
#include "compress.h"
#include "job_queue.h"
#include "respond.h"

#include <gtest/gtest.h>

#include <thread>

// Pages and API alike: a gzip item of its own overrides "*", and a q that
// is not a qvalue takes nothing.
TEST(Negotiation, GzipByItsOwnItemBeforeTheWildcardWithAWeightAboveZero) {
  const struct {
    const char *acceptEncoding;
    bool gzip;
  } cases[] = {
      {"", false},
      {"identity", false},
      {"GZip", true},
      {"br, gzip;q=0.5", true},
      {"gzip;q=0", false},
      {"gzip ; Q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip;q=1.000", true},
      {"*", true},
      {"*;q=0", false},
      {"*;q=0, gzip", true},
      {"*, gzip;q=0", false},
      {"gzip;q=0, gzip;q=1", true},
      {"gzip;q=2", false},
      {"gzip;q=1.5", false},
      {"gzip;q=0.0001", false},
      {"gzip;q=", false},
      {"gzip;level=1", true},
      {"x-gzip", false},
      {"gzipx, , deflate", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(takesGzip(c.acceptEncoding), c.gzip) << c.acceptEncoding;
}

TEST(Negotiation, IfNoneMatchNamesTheTag) {
  const struct {
    const char *ifNoneMatch;
    bool named;
  } cases[] = {
      {"", false}, {"\"abc\"", true},       {"W/\"abc\"", true}, {"\"x\", \"abc\"", true},
      {"*", true}, {"\"abc-gzip\"", false}, {"abc", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(namesEtag(c.ifNoneMatch, "\"abc\""), c.named) << c.ifNoneMatch;
}

TEST(AccessLog, PathHidesIdentifiersAndEscapes) {
  const std::string id(43, 'A');
  const struct {
    std::string target, shown;
  } cases[] = {
      {"/pc-check/report/", "/pc-check/report/"},
      {"/api/device-check/scans/" + id, "/api/device-check/scans/{id}"},
      {"/api/device-check/scans/" + id + "/report?for=x", "/api/device-check/scans/{id}/report"},
      {"https://host.example/healthz?token=secret", "/healthz"},
      {"/a b\\\x01", "/a\\x20b\\x5c\\x01"},
      {"/" + std::string(300, 'x'), "/" + std::string(199, 'x')},
  };
  for (const auto &c : cases)
    EXPECT_EQ(logPath(c.target), c.shown) << c.target;
}

// Only API answers are gzipped, and then only bodies worth it; the tag and
// the length follow the bytes sent, HEAD's included.
TEST(Answers, ApiBodiesAreGzippedWithTheirOwnTagAndLength) {
  const std::string large(300, 'a'), small(255, 'a');
  const struct {
    const char *name, *target;
    http::verb method;
    const std::string &body;
    bool vary, gzip;
  } cases[] = {
      {"large API answer", "/api/device-check/scans/x", http::verb::get, large, true, true},
      {"its HEAD", "/api/device-check/scans/x", http::verb::head, large, true, true},
      {"small API answer", "/api/device-check/scans/x", http::verb::get, small, true, false},
      {"not the API", "/healthz", http::verb::get, large, false, false},
  };
  for (const auto &c : cases) {
    Request request{c.method, c.target, 11};
    request.set(http::field::accept_encoding, "gzip");
    Response response = jsonAnswer(http::status::ok, c.body);
    response.set(http::field::etag, "\"abc\"");
    finish(response, request, false);
    EXPECT_EQ(response.count(http::field::vary), c.vary ? 1u : 0u) << c.name;
    EXPECT_EQ(response.count(http::field::content_encoding), c.gzip ? 1u : 0u) << c.name;
    EXPECT_EQ(response[http::field::etag], c.gzip ? "\"abc-gzip\"" : "\"abc\"") << c.name;
    auto length = std::stoul(std::string(response[http::field::content_length]));
    EXPECT_EQ(length < c.body.size(), c.gzip) << c.name;
    EXPECT_EQ(response.body().size(), c.method == http::verb::head ? 0 : length) << c.name;
  }
}

TEST(Answers, HeadKeepsTheLengthOfGetAndDropsTheBody) {
  Request head{http::verb::head, "/healthz", 11};
  Response response = jsonAnswer(http::status::ok, R"({"state":"ok"})");
  finish(response, head, true);
  EXPECT_EQ(response.body(), "");
  EXPECT_EQ(response[http::field::content_length], "14");
  EXPECT_EQ(response[http::field::strict_transport_security], "max-age=31536000");
}

// Jobs pushed while the writer lingers join its batch; a stopped queue
// still hands out what is left, then nothing.
TEST(Batches, JobsPushedWhileTheWriterLingersJoinItsBatch) {
  using namespace std::chrono_literals;
  const auto aSecond = [] { return std::chrono::milliseconds(1s); };
  Pending pending;
  JobQueue<int> queue(pending);
  queue.push(1);
  std::vector<int> taken;
  std::thread writer([&] { taken = queue.take(3, aSecond); });
  std::this_thread::sleep_for(50ms); // the writer has the first job and lingers
  queue.push(2);
  writer.join();
  EXPECT_EQ(taken, (std::vector<int>{1, 2}));

  queue.push(3);
  queue.stop();
  EXPECT_EQ(queue.take(3), std::vector<int>{3});
  EXPECT_EQ(queue.take(3, aSecond), std::vector<int>{});
}

TEST(SignIns, FailuresAreLimitedPerAddressAndInAllWithinAMinute) {
  using Clock = SignInLimiter::Clock;
  Clock::time_point start{};
  const struct {
    const char *name;
    int addresses, failuresEach; // failures from each of so many addresses
    int tooMany;                 // how many of them are answered "too many"
  } cases[] = {
      {"one address, ten failures", 1, 10, 0},
      {"one address, the eleventh", 1, 11, 1},
      {"spread over 150 addresses, once each", 150, 1, 50},
      {"spread over 20 addresses, five each", 20, 5, 0},
  };
  for (const auto &c : cases) {
    SignInLimiter limiter;
    int tooMany = 0;
    for (int each = 0; each < c.failuresEach; ++each)
      for (int address = 0; address < c.addresses; ++address)
        tooMany += limiter.failed("10.0.0." + std::to_string(address), start);
    EXPECT_EQ(tooMany, c.tooMany) << c.name;
    // Ten failures block the address itself, before any token is checked.
    EXPECT_EQ(limiter.blocked("10.0.0.0", start), c.failuresEach >= 10) << c.name;
    EXPECT_FALSE(limiter.blocked("10.0.0.200", start)) << c.name;
    // A minute later every count starts again.
    EXPECT_FALSE(limiter.blocked("10.0.0.0", start + SignInLimiter::window)) << c.name;
    EXPECT_FALSE(limiter.failed("10.0.0.0", start + SignInLimiter::window)) << c.name;
  }
}

// The table of addresses is bounded and forgets the one heard from least
// recently: "knocks" is how often the blocked address is heard from again
// while newer ones fail once each.
TEST(SignIns, TheTableForgetsTheAddressHeardFromLeastRecently) {
  SignInLimiter::Clock::time_point start{};
  const struct {
    const char *name;
    int newer;   // new addresses failing once each after the blocked one
    int knockAt; // before which of them the blocked one is heard from again
    bool stillBlocked;
  } cases[] = {
      {"three newer: room for all four", 3, -1, true},
      {"four newer: the blocked one is the oldest", 4, -1, false},
      {"six newer, a knock after three", 6, 3, true},
      {"seven newer, a knock after three", 7, 3, false},
  };
  for (const auto &c : cases) {
    SignInLimiter limiter(4);
    for (std::size_t i = 0; i < SignInLimiter::maxFailures; ++i)
      limiter.failed("192.0.2.1", start);
    ASSERT_TRUE(limiter.blocked("192.0.2.1", start)) << c.name;
    for (int n = 0; n < c.newer; ++n) {
      if (n == c.knockAt) {
        EXPECT_TRUE(limiter.blocked("192.0.2.1", start)) << c.name;
      }
      limiter.failed("198.51.100." + std::to_string(n), start);
    }
    EXPECT_EQ(limiter.remembered(), std::min<std::size_t>(4, 1 + c.newer)) << c.name;
    EXPECT_EQ(limiter.blocked("192.0.2.1", start), c.stillBlocked) << c.name;
  }
}

// A flood of new addresses, many times what the table holds, neither grows
// it nor lifts the limit of an address that keeps guessing.
TEST(SignIns, AFloodOfNewAddressesKeepsTheLimitOfARecentOne) {
  SignInLimiter::Clock::time_point start{};
  SignInLimiter limiter;
  auto guessTenTimes = [&](const std::string &client) {
    for (std::size_t i = 0; i < SignInLimiter::maxFailures; ++i)
      limiter.failed(client, start);
  };
  guessTenTimes("192.0.2.1");
  for (int n = 0; n < 25 * int(SignInLimiter::defaultClients); ++n) {
    limiter.failed("2001:db8::" + std::to_string(n), start);
    if (n % 1000 == 0) {
      ASSERT_TRUE(limiter.blocked("192.0.2.1", start)) << "after " << n << " new addresses";
    }
  }
  EXPECT_EQ(limiter.remembered(), SignInLimiter::defaultClients);
  // One of the flood that keeps guessing is stopped like any other.
  const std::string recent = "2001:db8::" + std::to_string(25 * SignInLimiter::defaultClients - 1);
  EXPECT_FALSE(limiter.blocked(recent, start));
  guessTenTimes(recent);
  EXPECT_TRUE(limiter.blocked(recent, start));
  EXPECT_TRUE(limiter.blocked("192.0.2.1", start));
  EXPECT_FALSE(limiter.blocked("192.0.2.1", start + SignInLimiter::window));
}
