// pc-check: the records every part shares, and the error value.
//
// Texts are UTF-8 throughout; the Windows side converts to UTF-16 at its
// calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An error value: a text and, for a wrapping error, the cause it wraps.
struct Error {
  std::string text;
  std::shared_ptr<const Error> cause = nullptr;
};

// No value means success. Call sites say which they test for:
// `if (failed(run()))`, `if (succeeded(output(...)))`; or they keep the
// error: `if (auto error = ...)`.
using Err = std::optional<Error>;

inline bool failed(const Err &err) { return err.has_value(); }
inline bool succeeded(const Err &err) { return !err.has_value(); }

// Wraps `cause` in a new error whose text is `format` with the cause's text in
// place of "%w".
inline Error wrapError(std::string_view format, const Error &cause) {
  Error error{std::string(format), std::make_shared<const Error>(cause)};
  if (auto at = error.text.find("%w"); at != std::string::npos)
    error.text.replace(at, 2, cause.text);
  return error;
}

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
