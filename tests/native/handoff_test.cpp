// The run sequence and the upload's attempts, on the fake machine.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <future>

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
    machine().inventory = R"({"OS":"Windows 11","CPU":"Test CPU","Locale":"zh-TW"})";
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
    std::string cause; // empty: none
    std::size_t sent;
    bool saved;
  } cases[] = {
      {"directory refused", [] { machine().refuseDirectory = directory; },
       "could not save the scan: CreateDirectoryW " + directory + " failed (error 5)",
       "CreateDirectoryW " + directory + " failed (error 5)", 0, false},
      {"rename refused", [] { machine().refuseRename = true; },
       "could not save the scan: MoveFileExW failed (error 5)", "MoveFileExW failed (error 5)", 0,
       false},
      {"flush refused", [] { machine().refuseFlush = true; },
       "could not save the scan: FlushFileBuffers failed (error 1117)",
       "FlushFileBuffers failed (error 1117)", 0, false},
      {"refused upload",
       [] {
         machine().answers = {HttpResponse{404, ""}};
       },
       "upload unavailable (HTTP 404)", "", 1, true},
      {"no answer twice",
       [] {
         machine().answers = {Error{"first"}, Error{"WinHttpSendRequest failed (error 12029)"}};
       },
       "upload unavailable", "WinHttpSendRequest failed (error 12029)", 2, true},
      {"server error twice",
       [] {
         machine().answers = {HttpResponse{503, ""}, HttpResponse{500, ""}};
       },
       "upload unavailable", "upload unavailable (HTTP 500)", 2, true},
      {"LocalAppData empty", [] { machine().environment["LocalAppData"] = ""; },
       "%LocalAppData% is not defined", "", 0, false},
      {"LocalAppData missing", [] { machine().environment.erase("LocalAppData"); },
       "%LocalAppData% is not defined", "", 0, false},
  };
  for (const Case &c : cases) {
    SetUp();
    c.arrange();
    Err error = run();
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->text, c.error) << c.name;
    EXPECT_EQ(error->cause ? error->cause->text : "", c.cause) << c.name;
    EXPECT_EQ(machine().sent.size(), c.sent) << c.name;
    EXPECT_EQ(machine().files.count(scanFile), c.saved ? 1u : 0u) << c.name;
    EXPECT_TRUE(machine().opened.empty()) << c.name;
    if (machine().sent.size() == 2)
      EXPECT_EQ(machine().sent[0].body, machine().sent[1].body) << c.name;
  }
}

// After a crash the file is the old one or the new one: the bytes reach the
// disk before the rename, and a failed flush leaves the old file alone.
TEST_F(HandOff, ScanFileIsFlushedBeforeItReplacesTheOldOne) {
  machine().files[scanFile] = "old";
  ASSERT_FALSE(saveScan(directory, "new"));
  ASSERT_EQ(machine().fileCalls.size(), 6u);
  std::string temporary = machine().fileCalls[0].substr(7);
  EXPECT_EQ(
      machine().fileCalls,
      (std::vector<std::string>{"create " + temporary, "write " + temporary, "flush " + temporary,
                                "close " + temporary, "rename " + temporary + " " + scanFile,
                                "remove " + temporary}));
  EXPECT_EQ(machine().files.at(scanFile), "new");

  machine().fileCalls.clear();
  machine().refuseFlush = true;
  Err error = saveScan(directory, "newer");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "FlushFileBuffers failed (error 1117)");
  EXPECT_EQ(machine().fileCalls.back(), "remove " + machine().fileCalls[0].substr(7));
  EXPECT_EQ(machine().files, (std::map<std::string, std::string>{{scanFile, "new"}}));
}

class Probe : public HandOff {};

// The Direct3D probe runs beside the inventory child; its answer is applied
// after the inventory is read.
TEST_F(Probe, Direct3DAnswerAppliedOverTheInventory) {
  struct Case {
    const char *name;
    std::optional<std::string> inventory;
    std::optional<DeviceAnswer> answer;
    const char *directX;
  } cases[] = {
      {"11_0 reached", R"({"DirectX":"12"})", DeviceAnswer{0, 0xB000}, "11.0+"},
      {"higher level", R"({"OS":"x"})", DeviceAnswer{1, 0xC100}, "11.0+"},
      {"only 10_1", R"({"DirectX":"from inventory"})", DeviceAnswer{0, 0xA100}, "from inventory"},
      {"call failed", R"({"OS":"x"})", DeviceAnswer{std::int32_t(0x887A0004), 0xB000}, ""},
      {"no runtime", R"({"DirectX":"from inventory"})", std::nullopt, "from inventory"},
      {"inventory failed", std::nullopt, DeviceAnswer{0, 0xB000}, "11.0+"},
  };
  for (const Case &c : cases) {
    SetUp();
    machine().inventory = c.inventory;
    machine().direct3D = c.answer;
    EXPECT_EQ(scan().DirectX, c.directX) << c.name;
    EXPECT_EQ(machine().direct3DCalls, 1) << c.name;
  }
}

TEST_F(Probe, Direct3DRunsWhileTheChildRuns) {
  std::promise<void> probing;
  auto probingSeen = probing.get_future();
  machine().duringDirect3D = [&] { probing.set_value(); };
  bool overlapped = false;
  machine().duringChild = [&] {
    overlapped = probingSeen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  machine().direct3D = DeviceAnswer{0, 0xB000};
  Scan record = scan();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(record.OS, "Windows 11");
  EXPECT_EQ(record.DirectX, "11.0+");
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

TEST_F(HandOff, ProxyFromTheEnvironmentCarriesTheUpload) {
  machine().environment["HTTPS_PROXY"] = "http://user:pw@proxy.example:3128";
  machine().answers = {stored};
  ASSERT_FALSE(run());
  ASSERT_EQ(machine().proxies.size(), 1u);
  ASSERT_TRUE(machine().proxies[0]);
  EXPECT_EQ(machine().proxies[0]->host, "proxy.example");
  EXPECT_EQ(machine().proxies[0]->port, 3128);
  EXPECT_EQ(machine().proxies[0]->user, "user");

  SetUp();
  machine().environment["HTTPS_PROXY"] = "http://proxy.example:3128";
  machine().environment["NO_PROXY"] = ".tamvex.example";
  machine().answers = {stored};
  ASSERT_FALSE(run());
  EXPECT_FALSE(machine().proxies.at(0));
}

TEST_F(HandOff, SelfTestTouchesNothing) {
  machine().arguments = {"pc-check.exe", "--self-test"};
  EXPECT_FALSE(run());
  machine().inventory = R"({"CPU":"Test CPU"})";
  EXPECT_TRUE(run());
  EXPECT_TRUE(machine().sent.empty());
  EXPECT_TRUE(machine().files.empty());
  EXPECT_TRUE(machine().directories.empty());
}

} // namespace
