// What the Windows side provides and the test doubles replace. Everything
// here is a call into the system; the decisions around them are portable.
#pragma once

#include "checker.h"
#include "net.h"

#include <chrono>
#include <memory>
#include <span>
#include <utility>

// ---- Process ----------------------------------------------------------------

std::vector<std::string> arguments();
std::optional<std::string> environment(const char *name);
Err randomBytes(std::span<std::uint8_t> bytes);

// Starts `program` with the whole `commandLine`, hidden, and collects its
// standard output until it ends or the deadline passes.
Err runProcess(const std::string &program, const std::string &commandLine,
               std::chrono::steady_clock::time_point deadline, std::string &bytes);

// ---- Files ------------------------------------------------------------------

struct FileHandle; // the platform's, opaque here
struct FileCloser {
  void operator()(FileHandle *file) const;
};
using File = std::unique_ptr<FileHandle, FileCloser>;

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

// ---- Direct3D ---------------------------------------------------------------

// What D3D11CreateDevice answered when asked whether the default adapter's
// hardware reaches feature level 11_0.
struct DeviceAnswer {
  std::int32_t status = 0;
  std::uint32_t obtainedLevel = 0;
};
constexpr std::uint32_t featureLevel11_0 = 0xB000;

// Asks D3D11CreateDevice, bound from the system directory, for feature
// level 11_0 on the default hardware adapter without creating anything.
// None when the library or the export is missing.
std::optional<DeviceAnswer> createDirect3DDevice();

// ---- HTTPS ------------------------------------------------------------------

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

struct HttpSession; // the platform's, opaque here

// A session with redirects off, cookies off and certificates verified.
// Never fails: a session the platform cannot serve fails each transmit.
std::shared_ptr<HttpSession> openHttpSession();

// Sends one request through `proxy` (none: directly), ending the attempt at
// `timeout` whatever phase it is in, and reads at most `maxBodyBytes` of the
// body. An error means no answer arrived; a body cut short still counts.
Err transmit(HttpSession &session, const HttpRequest &request, const std::optional<Proxy> &proxy,
             std::chrono::milliseconds timeout, std::size_t maxBodyBytes, HttpResponse &response);

// ---- Shell and dialog -------------------------------------------------------

// Asks the shell to open the report link in the default browser.
Err openPage(const std::string &link);
void showError();
