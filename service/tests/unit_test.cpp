// The service's pure decisions, as tables: content negotiation, revalidation
// and what the access log shows of a path.
#include "assets.h"
#include "respond.h"

#include <gtest/gtest.h>

TEST(Negotiation, GzipOnlyWhenTakenWithAWeightAboveZero) {
  const struct {
    const char *acceptEncoding;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"br, GZIP", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000, br", false},
      {"gzip;q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      {"x-gzip", false},
      {"identity, deflate", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(acceptsGzip(c.acceptEncoding), c.gzip) << c.acceptEncoding;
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

TEST(Answers, HeadKeepsTheLengthOfGetAndDropsTheBody) {
  Request head{http::verb::head, "/healthz", 11};
  Response response = jsonAnswer(http::status::ok, R"({"state":"ok"})");
  finish(response, head, true);
  EXPECT_EQ(response.body(), "");
  EXPECT_EQ(response[http::field::content_length], "14");
  EXPECT_EQ(response[http::field::strict_transport_security], "max-age=31536000");
}
