// The Windows side: the bounded process runner and the scan file.
#include "inventory.h"
#include "run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// The stand-in child, built beside this test; its path is a Linux path.
std::string standin() {
  // Under Wine, drive Z: is the Linux root, so /build/child.exe becomes Z:\build\child.exe.
  // STANDIN_PATH must be a string literal, as it is joined to "Z:" at compile time.
  std::string path = "Z:" STANDIN_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Runner, ArgumentsRoundTripExactly) {
  // The first entry picks the child's mode. The others strain Windows quoting, where a process
  // gets one command line: the backslash ending "C:\my dir\" would escape a closing quote unless
  // doubled.
  std::vector<std::string> arguments = {"print-args",
                                        "plain",
                                        "two words",
                                        "say \"hi\"",
                                        "C:\\dir\\",
                                        "C:\\my dir\\",
                                        "",
                                        "\\\"",
                                        "a\\\\\"b",
                                        "tab\there",
                                        "\u00fcn\u00efc\u00f6d\u00e9 \u4e2d"};
  arguments.push_back(std::string(inventoryScript));
  std::string bytes;
  Err error = output(standin(), arguments, bytes);
  ASSERT_FALSE(error) << error->text;
  std::string expected;
  // Starts at 1 because the mode word is not echoed. The NUL after each argument keeps boundaries
  // visible, so an empty argument still counts as one byte.
  for (std::size_t i = 1; i < arguments.size(); ++i)
    expected += arguments[i] + '\0';
  EXPECT_EQ(bytes, expected);
}

TEST(Runner, ExitCodeAndLargeOutput) {
  // The marker text shows that a failed run leaves the caller's buffer alone.
  std::string bytes = "untouched";
  EXPECT_TRUE(output(standin(), {"exit", "3"}, bytes));
  EXPECT_EQ(bytes, "untouched");
  EXPECT_TRUE(output(standin() + "-missing.exe", {}, bytes));

  ASSERT_FALSE(output(standin(), {"bytes", "5000000"}, bytes));
  ASSERT_EQ(bytes.size(), 5000000u);
  EXPECT_EQ(bytes[0], 'a');
  // The expected letters fit a run that advances every 4099 bytes and wraps after z: block 27
  // gives 'b', and the last byte, in block 1219, gives 'x' (1219 mod 26 is 23).
  EXPECT_EQ(bytes[4099 * 27], 'b');
  EXPECT_EQ(bytes.back(), 'x');
}

// The stand-in's grandchild, which sleeps for a minute holding the pipe:
// the file it names itself in, set up before the child starts.
class Grandchild : public ::testing::Test {
protected:
  void SetUp() override {
    pidFile = fs::temp_directory_path() /
              ("pc-check-grandchild-" + std::to_string(GetCurrentProcessId()) + ".pid");
    // A file left under a reused process id would otherwise supply a stale pid.
    fs::remove(pidFile);
    SetEnvironmentVariableW(L"STANDIN_PID_FILE", pidFile.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"STANDIN_PID_FILE", nullptr);
    fs::remove(pidFile);
  }

  // True once the grandchild has ended, waiting a little for the kill.
  bool grandchildGone() {
    // Stays 0 if the file is missing or empty. OpenProcess then fails with ERROR_INVALID_PARAMETER
    // and the result is true, so the expectation below is what fails the test.
    DWORD pid = 0;
    std::ifstream(pidFile) >> pid;
    EXPECT_NE(pid, 0u) << "the grandchild was not started";
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Any other error, such as denied access, counts as still running.
    if (!process)
      return GetLastError() == ERROR_INVALID_PARAMETER; // no such process any more
    bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
  }

  fs::path pidFile;
};

TEST_F(Grandchild, DeadlineKillsTheChildAndItsDescendants) {
  std::string bytes;
  auto start = Clock::now();
  EXPECT_TRUE(output(standin(), {"sleep", "30000"}, bytes, std::chrono::milliseconds(1500)));
  // Well before the child's own 30 s: the deadline ended the wait.
  EXPECT_LT(secondsSince(start), 15);

  start = Clock::now();
  // Here a descendant outlives the deadline too, so ending only the direct child would leave it
  // asleep.
  Err error = output(standin(), {"grandchild", "30000"}, bytes, std::chrono::milliseconds(1500));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "the child did not finish before the deadline");
  EXPECT_LT(secondsSince(start), 15);
  EXPECT_TRUE(grandchildGone());
}

TEST_F(Grandchild, HoldingThePipeDoesNotDelayAFinishedChild) {
  std::string bytes;
  auto start = Clock::now();
  // The child exits at once while its grandchild keeps the pipe open, so waiting for end of file
  // would stall. The 20 s bound lies below both the 40 s deadline and the grandchild's minute.
  Err error = output(standin(), {"grandchild", "0"}, bytes, std::chrono::milliseconds(40000));
  ASSERT_FALSE(error) << error->text;
  EXPECT_EQ(bytes, "left a grandchild");
  EXPECT_LT(secondsSince(start), 20);
  EXPECT_TRUE(grandchildGone());
}

class ScanFile : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("pc-check-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Binary mode keeps line endings as stored. A missing file also reads as "", which is why the
  // empty scan is checked with exists and file_size instead.
  static std::string read(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::vector<std::string> names(const fs::path &directory) {
    std::vector<std::string> result;
    for (const auto &entry : fs::directory_iterator(directory))
      result.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(result.begin(), result.end());
    return result;
  }
  fs::path root;
};

TEST_F(ScanFile, CreatesMissingParentsAndReplacesTheFile) {
  fs::path directory = root / "missing" / "TamVexChecker";
  ASSERT_FALSE(saveScan(directory.string(), "first"));
  EXPECT_EQ(read(directory / "last-scan.json"), "first");
  // The trailing backslash must lead to the same file.
  ASSERT_FALSE(saveScan(directory.string() + "\\", "{\"second\":true}"));
  EXPECT_EQ(read(directory / "last-scan.json"), "{\"second\":true}");
  ASSERT_FALSE(saveScan(directory.string(), ""));
  EXPECT_TRUE(fs::exists(directory / "last-scan.json"));
  EXPECT_EQ(fs::file_size(directory / "last-scan.json"), 0u);
  EXPECT_EQ(names(directory), std::vector<std::string>{"last-scan.json"});
}

TEST_F(ScanFile, DirectoryNamingARegularFileFails) {
  std::ofstream(root / "file") << "a file";
  EXPECT_TRUE(saveScan((root / "file").string(), "bytes"));
  // Here the missing parent would have to be created beneath a regular file.
  EXPECT_TRUE(saveScan((root / "file" / "below").string(), "bytes"));
  EXPECT_EQ(read(root / "file"), "a file");
  EXPECT_EQ(names(root), std::vector<std::string>{"file"});
}

TEST_F(ScanFile, RefusedRenameLeavesTheOldStateAndNoTemporaryFile) {
  // A non-empty directory takes the target name, so the final move cannot replace it.
  fs::create_directories(root / "last-scan.json" / "inside");
  Err error = saveScan(root.string(), "bytes");
  ASSERT_TRUE(error);
  EXPECT_NE(error->text.find("MoveFileExW"), std::string::npos) << error->text;
  EXPECT_TRUE(fs::is_directory(root / "last-scan.json" / "inside"));
  EXPECT_EQ(names(root), std::vector<std::string>{"last-scan.json"});
}

TEST(ReportOpener, KeepsTheShellsCode) {
  // No program is associated with this scheme.
  Err error = openPage("pc-check-test-no-such-scheme:report");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "could not open the report in the default browser");
  ASSERT_TRUE(error->cause);
  // The prefix is 23 characters long; the code after it is left open.
  EXPECT_EQ(error->cause->text.substr(0, 23), "ShellExecuteW returned ") << error->cause->text;
}

TEST(ReportOpener, RejectsATextHoldingNul) {
  // The explicit length, 18 + 1 + 5, keeps the text after the NUL, where a plain literal would
  // stop.
  Err error = openPage(std::string("https://x.example/\0#id=1", 24));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "text contains a NUL character");
}

} // namespace
