// pc-check: shared records and declarations.
//
// main.cpp holds the portable logic (standard C++ only); main_windows.cpp holds
// every call into Windows. Texts are UTF-8 throughout; the Windows side
// converts to UTF-16 at its calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Errors ---------------------------------------------------------------

// An error value: a text and, for a wrapping error, the cause it wraps.
struct Error {
  std::string text;
  std::shared_ptr<const Error> cause = nullptr;
};

// No value means success.
using Err = std::optional<Error>;

// Wraps `cause` in a new error whose text is `format` with the cause's text in
// place of "%w".
Error wrapError(std::string_view format, const Error &cause);

// ---- Records ---------------------------------------------------------------

struct Disk {
  std::string Name;
  double FreeGB = 0;
};

// A new Scan is the template every scan starts from.
struct Scan {
  std::string Platform = "Windows";
  std::string OS;
  std::string Arch;
  std::string CPU;
  std::string GPU;
  std::string DirectX;
  double RamGB = 0;
  std::optional<std::vector<Disk>> Disks; // absent differs from empty
  std::int64_t WindowsMajor = 0;
  bool WindowsClient = false;
  bool NativeX64 = false;
  bool Desktop = false;
  std::string Language; // never written or read as JSON
};

struct Upload {
  std::string ScanID;
  Scan Hardware;
};

// The inventory's user-interface culture, read apart from the Scan.
struct LocaleRecord {
  std::string Locale;
};

// The service's answer to an upload.
struct Answer {
  std::string State;
};

// ---- JSON -----------------------------------------------------------------

// Writes the upload document: compact JSON, members in field order. Fails
// (and leaves `bytes` unspecified) when a float is NaN or infinite.
Err writeUpload(const Upload &upload, std::string &bytes);

// Read one JSON value into a record. Members are matched by name without
// regard to case; a member of the wrong type leaves its field alone and the
// read goes on, reporting an error at the end; a syntax error stops the read
// where it is found, keeping what was filled before it.
Err readScan(std::string_view json, Scan &scan);
Err readLocale(std::string_view json, LocaleRecord &locale);
// Reads only the first value; whatever follows it is not looked at.
Err readAnswer(std::string_view json, Answer &answer);

// ---- Hardware probe -------------------------------------------------------

constexpr std::chrono::milliseconds inventoryTimeout{45000};

// The inventory script handed to PowerShell as one argument.
extern const std::string_view inventoryScript;

// PowerShell's arguments, the script last.
std::vector<std::string> inventoryArguments();

// PowerShell's path under `systemRoot`; none when `systemRoot` is empty or
// not an absolute path, so that nothing is ever looked up relative to the
// current directory.
std::optional<std::string> powershellPath(std::string_view systemRoot);

// Fills `scan` and its Language from the inventory's output; read errors are
// not reported, whatever could be read stays.
void readInventory(std::string_view bytes, Scan &scan);

// One argument quoted so that the usual Windows command-line parsing gives it
// back unchanged.
std::string quoteArgument(std::string_view argument);

// The whole command line: the program, then each argument quoted.
std::string commandLine(std::string_view program, const std::vector<std::string> &arguments);

// Runs `program` with `arguments` and collects its standard output.
// Success only when the child started, ended before the deadline and exited
// with code 0; otherwise an error and `bytes` must not be looked at. At the
// deadline the child and every process it started are killed.
Err output(const std::string &program, const std::vector<std::string> &arguments,
           std::string &bytes, std::chrono::milliseconds timeout = inventoryTimeout);

// What D3D11CreateDevice answered when asked whether the default adapter's
// hardware reaches feature level 11_0.
struct DeviceAnswer {
  std::int32_t status = 0;
  std::uint32_t obtainedLevel = 0;
};
constexpr std::uint32_t featureLevel11_0 = 0xB000;

// Sets DirectX to "11.0+" when the answer shows the level reached; no
// answer (no Direct3D runtime) or a lower level leaves it as it is.
void applyDirect3D(const std::optional<DeviceAnswer> &answer, Scan &scan);

// Fills the record from the machine: the inventory child and, beside it,
// the Direct3D probe. Never fails.
Scan scan();

// ---- Run control ----------------------------------------------------------

// The self-test's judgement of a scan.
Err selfTestVerdict(const Scan &scan);

// True when the first argument after the program name is exactly
// "--self-test".
bool selfTestSelected(const std::vector<std::string> &arguments);

Err run();

// ---- Scan file ------------------------------------------------------------

// Saves `bytes` as "last-scan.json" in `directory` (created with its parents)
// through a temporary file, so a reader sees the old file or the new one,
// never a part. On failure the old file is untouched and no temporary file
// is left.
Err saveScan(const std::string &directory, std::string_view bytes);

// ---- Service client -------------------------------------------------------

#ifndef PC_CHECK_SERVICE_ORIGIN
#define PC_CHECK_SERVICE_ORIGIN "https://pc-check.tamvex.example"
#endif
constexpr std::string_view serviceOrigin = PC_CHECK_SERVICE_ORIGIN;
constexpr std::string_view uploadPath = "/api/device-check/scans";
constexpr std::string_view userAgent = "TAM-VEX-PC-Check/1.3";
constexpr std::chrono::milliseconds requestTimeout{15000};
constexpr std::chrono::milliseconds retryPause{400};
constexpr std::size_t answerLimitBytes = 1024;

struct Url {
  std::string host; // without brackets for an IPv6 literal
  std::uint16_t port = 443;
  std::string path; // with the query, never empty
};

// Accepts only https URLs with a host name or IP literal.
Err parseHttpsUrl(std::string_view text, Url &url);

struct Proxy {
  std::string host;
  std::uint16_t port = 80;
  std::string user; // percent-decoded
  std::string password;
};

// The proxy for a request to host:port, from the HTTPS_PROXY and NO_PROXY
// values (either spelling, upper case first). None means a direct
// connection; an error means the proxy setting cannot be used.
Err chooseProxy(std::optional<std::string> httpsProxy, std::optional<std::string> noProxy,
                std::string_view host, std::uint16_t port, std::optional<Proxy> &proxy);

struct HttpSession; // the platform's, opaque here

struct HttpClient {
  std::shared_ptr<HttpSession> session;
  std::chrono::milliseconds timeout = requestTimeout;
  std::optional<std::string> httpsProxy; // from the environment, once
  std::optional<std::string> noProxy;
};

struct HttpRequest {
  std::string method;
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string body; // at most the first maxBodyBytes
};

// One client per run: redirects off, cookies off, certificates verified,
// the proxy settings read from the environment. Never fails: a client the
// platform cannot serve fails each send instead.
HttpClient newHttpClient();

// Sends one request under the client's overall time limit and reads at most
// `maxBodyBytes` of the answer's body. An error means no answer arrived.
Err send(HttpClient &client, const HttpRequest &request, std::size_t maxBodyBytes,
         HttpResponse &response);

enum class Verdict { Stored, Refused, Retry };

// Judges one answer by the upload's status rules.
Verdict judgeAnswer(int status, std::string_view body);

// Posts the upload document with at most two attempts. Errors: the
// request-building error, "upload unavailable (HTTP %d)" or
// "upload unavailable", whose cause is the last attempt's failure.
Err uploadScan(HttpClient &client, const std::string &endpoint, const std::string &bytes);

std::string reportURL(std::string_view language, std::string_view scanID);

// ---- Hand-off -------------------------------------------------------------

using ReportOpener = Err (*)(const std::string &link);

// URL-safe base64 without padding.
std::string encodeScanID(std::span<const std::uint8_t> bytes);

Err handoff(const std::string &directory, HttpClient &client, const std::string &endpoint,
            ReportOpener openReport, Scan scan);

// ---- Platform operations (main_windows.cpp) -------------------------------

std::vector<std::string> arguments();
std::optional<std::string> environment(const char *name);
Err randomBytes(std::span<std::uint8_t> bytes);

// Starts `program` with the whole `commandLine`, hidden, and collects its
// standard output until it ends or the deadline passes.
Err runProcess(const std::string &program, const std::string &commandLine,
               std::chrono::steady_clock::time_point deadline, std::string &bytes);

struct FileHandle; // the platform's, opaque here
struct FileCloser {
  void operator()(FileHandle *file) const;
};
using File = std::unique_ptr<FileHandle, FileCloser>;

constexpr char pathSeparator = '\\';

Err makeDirectories(const std::string &path);
// Creates a new file, never opening an existing one; `nameTaken` tells that
// the name exists already.
Err createNewFile(const std::string &path, File &file, bool &nameTaken);
Err writeFile(File &file, std::string_view bytes);
// Forces the file's bytes to the disk.
Err flushFile(File &file);
Err closeFile(File &file);
Err replaceFile(const std::string &from, const std::string &to);
void removeFile(const std::string &path);

// Asks D3D11CreateDevice, bound from the system directory, for feature
// level 11_0 on the default hardware adapter without creating anything.
// None when the library or the export is missing.
std::optional<DeviceAnswer> createDirect3DDevice();

Err openPage(const std::string &link);
void showError();
