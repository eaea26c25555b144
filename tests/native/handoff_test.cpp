// The run sequence and the upload's attempts, on the fake machine.
#include "fake_platform.h"

#include <gtest/gtest.h>

namespace {

const std::string directory = "C:\\Users\\u\\AppData\\Local\\TamVexChecker";
const std::string scanFile = directory + "\\last-scan.json";
const std::string endpoint = std::string(serviceOrigin) + std::string(uploadPath);
const HttpResponse stored{200, R"({"state":"stored"})"};

class HandOff : public ::testing::Test {
protected:
  void SetUp() override {
    resetMachine();
    machine().environment["LocalAppData"] = "C:\\Users\\u\\AppData\\Local";
    machine().scan.OS = "Windows 11";
    machine().scan.CPU = "Test CPU";
    machine().scan.Language = "zh-TW";
  }
};

TEST_F(HandOff, SavesThenUploadsTheSameBytesThenOpensTheReport) {
  machine().answers = {stored};
  ASSERT_FALSE(run());
  ASSERT_EQ(machine().sent.size(), 1u);
  const HttpRequest &request = machine().sent[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url.path, "/api/device-check/scans");
  EXPECT_EQ(request.body, machine().files.at(scanFile));
  std::string id = encodeScanID(
      std::vector<std::uint8_t>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31});
  EXPECT_EQ(id.size(), 43u);
  EXPECT_NE(request.body.find("\"scanId\":\"" + id + "\""), std::string::npos);
  EXPECT_EQ(machine().opened, std::vector<std::string>{reportURL("zh-TW", id)});
  EXPECT_EQ(machine().files.size(), 1u); // no temporary file left
}

TEST_F(HandOff, FailuresStopTheSequence) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    std::string error;
    std::size_t sent;
    bool saved;
  } cases[] = {
      {"directory refused", [] { machine().refuseDirectory = directory; },
       "could not save the scan: CreateDirectoryW " + directory + " failed (error 5)", 0, false},
      {"rename refused", [] { machine().refuseRename = true; },
       "could not save the scan: MoveFileExW failed (error 5)", 0, false},
      {"refused upload",
       [] {
         machine().answers = {HttpResponse{404, ""}};
       },
       "upload unavailable (HTTP 404)", 1, true},
      {"no answer twice", [] {}, "upload unavailable", 2, true},
      {"server error twice",
       [] {
         machine().answers = {HttpResponse{503, ""}, HttpResponse{500, ""}};
       },
       "upload unavailable", 2, true},
      {"LocalAppData empty", [] { machine().environment["LocalAppData"] = ""; },
       "%LocalAppData% is not defined", 0, false},
      {"LocalAppData missing", [] { machine().environment.erase("LocalAppData"); },
       "%LocalAppData% is not defined", 0, false},
  };
  for (const Case &c : cases) {
    SetUp();
    c.arrange();
    Err error = run();
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->text, c.error) << c.name;
    EXPECT_EQ(machine().sent.size(), c.sent) << c.name;
    EXPECT_EQ(machine().files.count(scanFile), c.saved ? 1u : 0u) << c.name;
    EXPECT_TRUE(machine().opened.empty()) << c.name;
    if (machine().sent.size() == 2)
      EXPECT_EQ(machine().sent[0].body, machine().sent[1].body) << c.name;
  }
}

TEST_F(HandOff, SaveErrorKeepsItsCause) {
  machine().refuseRename = true;
  Err error = run();
  ASSERT_TRUE(error && error->cause);
  EXPECT_EQ(error->cause->text, "MoveFileExW failed (error 5)");
}

TEST_F(HandOff, SecondAttemptAfterAServerErrorOrNoAnswer) {
  for (auto first : {std::variant<HttpResponse, Error>{HttpResponse{503, ""}},
                     std::variant<HttpResponse, Error>{Error{"timed out"}}}) {
    SetUp();
    machine().answers = {first, stored};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run());
    EXPECT_GE(std::chrono::steady_clock::now() - start, retryPause);
    EXPECT_EQ(machine().sent.size(), 2u);
    EXPECT_EQ(machine().opened.size(), 1u);
  }
}

TEST_F(HandOff, SelfTestTouchesNothing) {
  machine().arguments = {"pc-check.exe", "--self-test"};
  EXPECT_FALSE(run());
  machine().scan.OS.clear();
  EXPECT_TRUE(run());
  EXPECT_TRUE(machine().sent.empty());
  EXPECT_TRUE(machine().files.empty());
  EXPECT_TRUE(machine().directories.empty());
}

} // namespace
