// The Windows side's owners and helpers: one move-only owner per kind of
// handle, the error value of a failed call, UTF-16 conversion, and binding
// exports of system libraries at run time.
//
// At load time the executable imports only kernel32 and msvcrt; every other
// library is loaded from the system directory, so a DLL left beside the
// executable (in a Downloads folder, say) is never loaded.
#pragma once

#include "checker.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <utility>

// Owns a handle of one kind. `Kind` gives the type, the invalid value and
// how to close, so that handles of different kinds cannot be mixed up.
// Closing keeps the caller's last-error value.
template <class Kind> class Unique {
public:
  using Handle = typename Kind::Handle;
  Unique() = default;
  explicit Unique(Handle handle) : handle_(handle) {}
  Unique(Unique &&other) noexcept : handle_(other.release()) {}
  Unique &operator=(Unique &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Unique() { reset(); }
  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Kind::invalid(); }
  void reset(Handle handle = Kind::invalid()) {
    if (handle_ != Kind::invalid()) {
      DWORD lastError = GetLastError();
      Kind::close(handle_);
      SetLastError(lastError);
    }
    handle_ = handle;
  }
  Handle release() { return std::exchange(handle_, Kind::invalid()); }

private:
  Handle handle_ = Kind::invalid();
};

// Kernel objects whose failed creation gives NULL: events, processes,
// threads, jobs.
struct KernelKind {
  using Handle = HANDLE;
  static HANDLE invalid() { return nullptr; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};
// Files and pipes, whose failed creation gives INVALID_HANDLE_VALUE.
struct FileKind {
  using Handle = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueHandle = Unique<KernelKind>;
using UniqueFile = Unique<FileKind>;

inline Error systemError(std::string_view call, DWORD code) {
  return Error{std::string(call) + " failed (error " + std::to_string(code) + ")"};
}

inline Err toWide(std::string_view text, std::wstring &wide) {
  if (text.find('\0') != std::string_view::npos)
    return Error{"text contains a NUL character"};
  wide.clear();
  if (text.empty())
    return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0)
    return systemError("MultiByteToWideChar", GetLastError());
  wide.resize(length);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return {};
}

inline std::string toUtf8(std::wstring_view wide) {
  if (wide.empty())
    return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(std::max(length, 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr,
                      nullptr);
  return text;
}

// A system library, loaded from the system directory only; none when it
// cannot be. Libraries stay loaded for the life of the process.
inline HMODULE systemLibrary(const wchar_t *name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// An export of a loaded library as the function type it has.
template <class Function> Function *bindExport(HMODULE module, const char *name) {
  if (!module)
    return nullptr;
  return reinterpret_cast<Function *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
#define BIND(module, function) bindExport<decltype(function)>(module, #function)

inline DWORD remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return DWORD(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}
