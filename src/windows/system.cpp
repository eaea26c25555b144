// The process's arguments and environment, random bytes, files, the
// Direct3D call, the shell and the dialog.
#include "handles.h"
#include "platform.h"

#include <bcrypt.h>
#include <shellapi.h>

// ---- Process ----------------------------------------------------------------

std::vector<std::string> arguments() {
  // A failed bind and a failed split both give an empty list, so a caller must be ready for not
  // even the program's name.
  auto split = BIND(systemLibrary(L"shell32.dll"), CommandLineToArgvW);
  if (!split)
    return {};
  int count = 0;
  LPWSTR *list = split(GetCommandLineW(), &count);
  if (!list)
    return {};
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i)
    result.push_back(toUtf8(list[i]));
  // CommandLineToArgvW returns pointers and strings as one block, so this single call frees them
  // all, after the UTF-8 copies are made.
  LocalFree(list);
  return result;
}

std::optional<std::string> environment(const char *name) {
  std::wstring wideName;
  if (toWide(name, wideName))
    return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    // A zero length fits both an empty value and a failure, and success need not reset the last
    // error, so it is cleared to tell an unset variable from an empty one.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
    if (length == 0)
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
    // A length that fits leaves out the terminator; one that does not is the size needed with it.
    // A value of 300 characters returns 301 against the first 256, then 300 against 301, and is
    // trimmed to 300. The loop also covers a value that grows between two calls.
    if (length < value.size()) {
      value.resize(length);
      return toUtf8(value);
    }
    value.resize(length);
  }
}

Err randomBytes(std::span<std::uint8_t> bytes) {
  auto generate = BIND(systemLibrary(L"bcrypt.dll"), BCryptGenRandom);
  if (!generate)
    return systemError("binding BCryptGenRandom", GetLastError());
  // The system-preferred generator is chosen by the flag, which requires the algorithm handle to
  // be null.
  NTSTATUS status =
      generate(nullptr, bytes.data(), ULONG(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    return Error{"BCryptGenRandom failed (status " + std::to_string(status) + ")"};
  return {};
}

// ---- Files ----------------------------------------------------------------

// The platform's file: its one owner is the UniqueFile inside.
struct FileHandle {
  UniqueFile handle;
};

// Deleting the FileHandle also destroys the UniqueFile inside, with the handle it still owns.
void FileCloser::operator()(FileHandle *file) const { delete file; }

namespace {

bool isDirectory(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Err makeDirectoriesW(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      return {};
    return Error{"cannot create directory " + toUtf8(path) + ": a file has that name"};
  }
  std::size_t cut = path.find_last_of(L"\\/");
  // The recursion stops at a leading separator and at a drive root: in C:\a the cut is 2 and a
  // colon stands before it.
  if (cut != std::wstring::npos && cut > 0 && path[cut - 1] != L':')
    if (auto error = makeDirectoriesW(path.substr(0, cut)))
      return error;
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    DWORD error = GetLastError();
    // Someone else may create the directory after the check above; that counts as success, but a
    // file of that name does not.
    if (error == ERROR_ALREADY_EXISTS && isDirectory(path))
      return {};
    return systemError("CreateDirectoryW " + toUtf8(path), error);
  }
  return {};
}

} // namespace

Err makeDirectories(const std::string &path) {
  std::wstring wide;
  if (auto error = toWide(path, wide))
    return error;
  return makeDirectoriesW(wide);
}

Err createNewFile(const std::string &path, File &file, bool &nameTaken) {
  nameTaken = false;
  std::wstring wide;
  if (auto error = toWide(path, wide))
    return error;
  // CREATE_NEW never overwrites an existing file, and the share mode of 0 keeps others from
  // opening this one while the handle is held.
  UniqueFile handle(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    DWORD error = GetLastError();
    // Lets the caller tell a name collision from failures that another name would not cure.
    nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return systemError("CreateFileW " + path, error);
  }
  file.reset(new FileHandle{std::move(handle)});
  return {};
}

Err writeFile(File &file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so a larger size would be cut off; 3 GiB goes out as three
    // chunks of at most 1 GiB. Advancing by what was written also handles short writes.
    DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file->handle.get(), bytes.data(), chunk, &written, nullptr))
      return systemError("WriteFile", GetLastError());
    bytes.remove_prefix(written);
  }
  return {};
}

Err flushFile(File &file) {
  if (!FlushFileBuffers(file->handle.get()))
    return systemError("FlushFileBuffers", GetLastError());
  return {};
}

Err closeFile(File &file) {
  // Released first: a handle whose closing failed is not closed again.
  HANDLE handle = file->handle.release();
  // The UniqueFile inside is empty by now, so this frees only the wrapper, and the file is null
  // even if closing fails.
  file.reset();
  if (!CloseHandle(handle))
    return systemError("CloseHandle", GetLastError());
  return {};
}

Err replaceFile(const std::string &from, const std::string &to) {
  std::wstring wideFrom, wideTo;
  if (auto error = toWide(from, wideFrom))
    return error;
  if (auto error = toWide(to, wideTo))
    return error;
  // An existing target is replaced. Without the flag that allows copying, a move to another volume
  // fails.
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING))
    return systemError("MoveFileExW " + from + " to " + to, GetLastError());
  return {};
}

// Best effort: neither a failed conversion nor a failed delete is reported.
void removeFile(const std::string &path) {
  std::wstring wide;
  if (!toWide(path, wide))
    DeleteFileW(wide.c_str());
}

// ---- Direct3D ---------------------------------------------------------------

namespace {

using CreateDevice = LONG WINAPI(void *adapter, UINT driverType, HMODULE software, UINT flags,
                                 const UINT *featureLevels, UINT levelCount, UINT sdkVersion,
                                 void **device, UINT *obtainedLevel, void **context);

} // namespace

std::optional<DeviceAnswer> createDirect3DDevice() {
  auto create = bindExport<CreateDevice>(systemLibrary(L"d3d11.dll"), "D3D11CreateDevice");
  if (!create)
    return std::nullopt;
  // Only this level is offered, so hardware limited to lower levels gives a failure status. That
  // status is returned as an answer; nullopt means the function could not be bound.
  const UINT requested = featureLevel11_0;
  UINT obtained = 0;
  // Without device and context out-pointers the call only tests support.
  LONG status = create(nullptr, 1 /* hardware */, nullptr, 0, &requested, 1, 7 /* SDK */, nullptr,
                       &obtained, nullptr);
  return DeviceAnswer{std::int32_t(status), std::uint32_t(obtained)};
}

// ---- Shell and dialog -----------------------------------------------------

Err openPage(const std::string &link) {
  std::wstring wide;
  if (auto error = toWide(link, wide))
    return error;
  auto execute = BIND(systemLibrary(L"shell32.dll"), ShellExecuteW);
  if (!execute)
    return Error{"could not open the report in the default browser"};
  HINSTANCE result = execute(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  auto code = reinterpret_cast<std::uintptr_t>(result);
  // ShellExecuteW returns a number dressed as a handle, and values above 32 mean success. Lower
  // ones go into the cause of the error, beneath the readable message.
  if (code > 32)
    return {};
  return Error{
      "could not open the report in the default browser",
      std::make_shared<const Error>(Error{"ShellExecuteW returned " + std::to_string(code)})};
}

void showError() {
  auto messageBox = BIND(systemLibrary(L"user32.dll"), MessageBoxW);
  if (!messageBox)
    return;
  messageBox(nullptr,
             L"The scan could not be saved, uploaded, or opened. Check your connection and "
             L"default browser, then run the checker again.",
             L"TAM VEX PC Check", MB_OK | MB_ICONERROR);
}
