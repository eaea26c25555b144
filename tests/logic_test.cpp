// Pure decisions: quoting, paths, the self-test, the report link, the
// identifier, the proxy choice and the upload verdict.
#include "inventory.h"
#include "run.h"

#include <gtest/gtest.h>

namespace {

TEST(Errors, WrappingKeepsTheCauseReachable) {
  Error error = wrapError("could not save the scan: %w", Error{"CreateFileW failed (error 5)"});
  EXPECT_EQ(error.text, "could not save the scan: CreateFileW failed (error 5)");
  ASSERT_TRUE(error.cause);
  EXPECT_EQ(error.cause->text, "CreateFileW failed (error 5)");
}

TEST(Inventory, ScriptAndArguments) {
  const char *lines[] = {
      R"([Console]::OutputEncoding=[Text.UTF8Encoding]::new($false))",
      R"($os=Get-CimInstance Win32_OperatingSystem)",
      R"($processors=@(Get-CimInstance Win32_Processor))",
      R"($cpu=@($processors | ForEach-Object {$_.Name}))",
      R"($computer=Get-CimInstance Win32_ComputerSystem)",
      R"($gpu=@(Get-CimInstance Win32_VideoController | ForEach-Object {$_.Name}))",
      R"($ram=(Get-CimInstance Win32_PhysicalMemory | Measure-Object Capacity -Sum).Sum)",
      R"($disks=@(Get-CimInstance Win32_LogicalDisk -Filter "DriveType=3" | ForEach-Object )"
      R"({if ($null -ne $_.FreeSpace) {@{Name=$_.DeviceID;FreeGB=$_.FreeSpace/1e9}}}))",
      R"(@{Locale=(Get-UICulture).Name;WindowsMajor=([version]$os.Version).Major;)"
      R"(WindowsClient=($os.ProductType -eq 1);NativeX64=($processors[0].Architecture -eq 9);)"
      R"(Desktop=($computer.PCSystemType -in 1,3);OS=$os.Caption;Arch=$os.OSArchitecture;)"
      R"(CPU=($cpu -join ', ');GPU=($gpu -join ', ');RamGB=($ram/1GB);Disks=$disks} | )"
      R"(ConvertTo-Json -Depth 4 -Compress)",
  };
  std::string script;
  for (const char *line : lines)
    script += (script.empty() ? "" : "\n") + std::string(line);
  EXPECT_EQ(inventoryScript, script);
  EXPECT_EQ(inventoryScript.size(), 899u);
  std::vector<std::string> expected = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                       std::string(inventoryScript)};
  EXPECT_EQ(inventoryArguments(), expected);
}

TEST(Inventory, PowershellPathNeedsAnAbsoluteSystemRoot) {
  const std::string tail = "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  struct Case {
    const char *root;
    std::optional<std::string> path;
  } cases[] = {
      {"C:\\Windows", "C:\\Windows" + tail},
      {"C:\\Windows\\", "C:\\Windows" + tail},
      {"D:/Win", "D:/Win" + tail},
      {"C:\\", "C:" + tail},
      {"\\\\server\\share\\Windows", "\\\\server\\share\\Windows" + tail},
      {"", std::nullopt},
      {"Windows", std::nullopt},
      {"C:Windows", std::nullopt},
      {"\\Windows", std::nullopt},
      {".\\Windows", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(powershellPath(c.root), c.path) << c.root;
}

TEST(Runner, QuotingFollowsTheWindowsRules) {
  struct Case {
    const char *argument;
    const char *quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
  EXPECT_EQ(commandLine("C:\\Program Files\\x.exe", {"a b", "c"}),
            R"("C:\Program Files\x.exe" "a b" c)");
}

TEST(RunControl, SelfTestSelection) {
  using Args = std::vector<std::string>;
  struct Case {
    Args arguments;
    bool selected;
  } cases[] = {
      {Args{}, false},
      {Args{"pc-check.exe"}, false},
      {Args{"pc-check.exe", "--self-test"}, true},
      {Args{"pc-check.exe", "--self-test", "more"}, true},
      {Args{"pc-check.exe", "other", "--self-test"}, false},
      {Args{"pc-check.exe", "--Self-Test"}, false},
      {Args{"pc-check.exe", "--self-test2"}, false},
      {Args{"pc-check.exe", "--self-tes"}, false},
      {Args{"pc-check.exe", " --self-test"}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(selfTestSelected(c.arguments), c.selected) << ::testing::PrintToString(c.arguments);
}

TEST(RunControl, SelfTestVerdict) {
  struct Case {
    const char *os, *cpu, *gpu;
    double ramGB;
    bool passes;
  } cases[] = {
      {"Windows 11", "", "", 0, false},   {"Windows 11", "", "", 0.5, true},
      {"Windows 11", "", "", -1, false},  {"", "CPU", "GPU", 16, false},
      {"Windows 11", "CPU", "", 0, true}, {"Windows 11", "", "GPU", 0, true},
  };
  for (const Case &c : cases) {
    Scan scan;
    scan.OS = c.os;
    scan.CPU = c.cpu;
    scan.GPU = c.gpu;
    scan.RamGB = c.ramGB;
    Err error = selfTestVerdict(scan);
    EXPECT_EQ(!error, c.passes) << c.os << "|" << c.cpu << "|" << c.gpu << "|" << c.ramGB;
    if (error) {
      EXPECT_EQ(error->text, "hardware scan failed");
    }
  }
  EXPECT_TRUE(selfTestVerdict(Scan{})); // the inventory never ran
}

TEST(ReportLink, LanguagePrefixAndFragment) {
  const std::string id(43, 'x');
  const std::string origin(serviceOrigin);
  struct Case {
    const char *language;
    std::string path;
  } cases[] = {
      {"zh-CN", "/zh/pc-check/report/"}, {"ZH-TW", "/zh/pc-check/report/"},
      {"zh", "/zh/pc-check/report/"},    {"Zh-Hant", "/zh/pc-check/report/"},
      {"z", "/pc-check/report/"},        {"", "/pc-check/report/"},
      {"en-US", "/pc-check/report/"},    {"\u017Ah", "/pc-check/report/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(reportURL(c.language, id), origin + c.path + "#id=" + id) << c.language;
}

TEST(ScanID, UrlSafeBase64WithoutPadding) {
  std::vector<std::uint8_t> zeros(32, 0), ones(32, 0xFF), mixed = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(encodeScanID(zeros), std::string(43, 'A'));
  EXPECT_EQ(encodeScanID(ones), std::string(42, '_') + "8");
  EXPECT_EQ(encodeScanID(mixed), "-_-_");
  std::string foo = "foob";
  std::vector<std::uint8_t> text(foo.begin(), foo.end());
  EXPECT_EQ(encodeScanID(text), "Zm9vYg");
}

TEST(ServiceClient, EndpointParsing) {
  Url url;
  ASSERT_FALSE(parseHttpsUrl("https://pc-check.tamvex.example/api/device-check/scans", url));
  EXPECT_EQ(url.host, "pc-check.tamvex.example");
  EXPECT_EQ(url.port, 443);
  EXPECT_EQ(url.path, "/api/device-check/scans");
  ASSERT_FALSE(parseHttpsUrl("HTTPS://[::1]:8443?x=1#frag", url));
  EXPECT_EQ(url.host, "::1");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path, "/?x=1");
  const char *invalid[] = {"http://host/", "https://",         "https:///path",
                           "https://h:0/", "https://h:99999/", "https://h:x/",
                           "https://u@h/", "https://h/a b",    "pc-check.tamvex.example/api"};
  for (const char *text : invalid)
    EXPECT_TRUE(parseHttpsUrl(text, url)) << text;
}

TEST(ServiceClient, ProxyChoice) {
  const char *host = "pc-check.tamvex.example";
  struct Case {
    std::optional<std::string> proxy, noProxy;
    std::string target;
    std::optional<std::string> chosen; // "host:port user:password"
  } cases[] = {
      {std::nullopt, std::nullopt, host, std::nullopt},
      {"", "", host, std::nullopt},
      {"proxy:3128", std::nullopt, host, "proxy:3128 :"},
      {"http://proxy", std::nullopt, host, "proxy:80 :"},
      {"http://us%40r:p%3Ass@10.0.0.1:8080/", "", host, "10.0.0.1:8080 us@r:p:ss"},
      {"http://[::1]:3128", "", host, "::1:3128 :"},
      {"proxy:3128", "*", host, std::nullopt},
      {"proxy:3128", "tamvex.example", host, std::nullopt},
      {"proxy:3128", " other.example , TAMVEX.example ", host, std::nullopt},
      {"proxy:3128", "pc-check.tamvex.example", host, std::nullopt},
      {"proxy:3128", "vex.example", host, "proxy:3128 :"},
      {"proxy:3128", ".tamvex.example", host, std::nullopt},
      {"proxy:3128", "*.tamvex.example", host, std::nullopt},
      {"proxy:3128", ".pc-check.tamvex.example", host, "proxy:3128 :"},
      {"proxy:3128", "tamvex.example:443", host, std::nullopt},
      {"proxy:3128", "tamvex.example:8443", host, "proxy:3128 :"},
      {"proxy:3128", "10.0.0.0/8", "10.1.2.3", std::nullopt},
      {"proxy:3128", "10.0.0.0/8", "11.1.2.3", "proxy:3128 :"},
      {"proxy:3128", "10.0.0.0/8", host, "proxy:3128 :"},
      {"proxy:3128", "192.168.1.7", "192.168.1.7", std::nullopt},
      {"proxy:3128", "2001:db8::/32", "2001:db8::5", std::nullopt},
      {"proxy:3128", "[2001:db8::5]:443", "2001:db8::5", std::nullopt},
      {"proxy:3128", "", "localhost", std::nullopt},
      {"proxy:3128", "", "127.0.0.2", std::nullopt},
      {"proxy:3128", "", "::1", std::nullopt},
      {"proxy:3128", "", "::ffff:127.0.0.1", std::nullopt},
  };
  for (const Case &c : cases) {
    std::optional<Proxy> proxy;
    Url url;
    ASSERT_FALSE(chooseProxy(c.proxy, c.noProxy, c.target, 443, proxy));
    std::optional<std::string> chosen;
    if (proxy)
      chosen = proxy->host + ":" + std::to_string(proxy->port) + " " + proxy->user + ":" +
               proxy->password;
    EXPECT_EQ(chosen, c.chosen) << c.proxy.value_or("-") << " / " << c.noProxy.value_or("-")
                                << " / " << c.target;
  }
  std::optional<Proxy> proxy;
  EXPECT_TRUE(chooseProxy("socks5://proxy:1080", std::nullopt, host, 443, proxy));
  EXPECT_TRUE(chooseProxy("https://proxy:443", std::nullopt, host, 443, proxy));
}

TEST(ServiceClient, AnswerVerdict) {
  const std::string stored = R"({"state":"stored","id":"x"})";
  const std::string open = R"({"state":"stored","pad":")" + std::string(2000, 'x') + "\"}";
  struct Case {
    int status;
    std::string body;
    Verdict verdict;
  } cases[] = {
      {200, stored, Verdict::Stored},
      {200, stored + "garbage", Verdict::Stored},
      {200, R"({"State":"Stored"})", Verdict::Refused},
      {200, "", Verdict::Refused},
      {200, open, Verdict::Refused},
      {201, stored, Verdict::Refused},
      {302, stored, Verdict::Refused},
      {404, "", Verdict::Refused},
      {499, "", Verdict::Refused},
      {500, stored, Verdict::Retry},
      {503, "", Verdict::Retry},
  };
  for (const Case &c : cases)
    EXPECT_EQ(judgeAnswer(c.status, c.body), c.verdict) << c.status << " " << c.body;
}

} // namespace
