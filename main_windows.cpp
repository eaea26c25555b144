// pc-check: every call into Windows.
//
// At load time the executable imports only kernel32 and msvcrt; every other
// library is bound at run time from the system directory, so a DLL left
// beside the executable (in a Downloads folder, say) is never loaded.
#include "main.h"

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// ---- Small owners and helpers ---------------------------------------------

// Owns a handle whose invalid value is `Invalid` (NULL for most kernel
// objects, INVALID_HANDLE_VALUE for files and pipes), so the two kinds
// cannot be mixed up.
template <HANDLE (*Invalid)()> class Owned {
public:
  Owned() = default;
  explicit Owned(HANDLE handle) : handle_(handle) {}
  // Copying is ruled out because two owners of one handle would close it twice. Ownership moves by
  // passing one owner's release() to another's reset().
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() { reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != Invalid(); }
  // Closes the handle held, if there is one, before taking the new one. Called without an argument
  // it leaves the owner empty, so a later reset or the destructor has nothing to close.
  void reset(HANDLE handle = Invalid()) {
    if (handle_ != Invalid()) {
      // CloseHandle can change the thread's last-error value. Saving and restoring it lets an
      // owner be destroyed or reset without hiding the code of an earlier failed call.
      DWORD lastError = GetLastError();
      CloseHandle(handle_);
      SetLastError(lastError);
    }
    handle_ = handle;
  }
  HANDLE release() { return std::exchange(handle_, Invalid()); }

private:
  HANDLE handle_ = Invalid();
};

// The invalid values are given as functions because INVALID_HANDLE_VALUE is an integer cast to a
// pointer, which C++ does not accept as a template argument.
HANDLE nullHandle() { return nullptr; }
HANDLE invalidHandle() { return INVALID_HANDLE_VALUE; }
using UniqueHandle = Owned<nullHandle>;
using UniqueFile = Owned<invalidHandle>;

// The code is a parameter, so GetLastError is read in the caller's return statement, before its
// local owners are destroyed. systemError("ReadFile", 5) gives "ReadFile failed (error 5)".
Error systemError(std::string_view call, DWORD code) {
  return Error{std::string(call) + " failed (error " + std::to_string(code) + ")"};
}

// A NUL inside the text is refused because the wide strings are passed on through c_str(), where
// Windows would silently stop at the first NUL and act on a shortened path, name or header.
Err toWide(std::string_view text, std::wstring &wide) {
  if (text.find('\0') != std::string_view::npos)
    return Error{"text contains a NUL character"};
  wide.clear();
  // MultiByteToWideChar rejects a length of 0, so empty text must be answered before the call; it
  // is a success with an empty result.
  if (text.empty())
    return {};
  // The first call only measures. With flags 0, malformed UTF-8 is replaced rather than reported,
  // and because the length is passed explicitly no terminator is counted: a two-byte "é" measures
  // 1.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0)
    return systemError("MultiByteToWideChar", GetLastError());
  wide.resize(length);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return {};
}

// Reports no error, unlike toWide: if the measuring call fails, its length of 0 makes the result
// an empty string.
std::string toUtf8(std::wstring_view wide) {
  if (wide.empty())
    return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(std::max(length, 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr,
                      nullptr);
  return text;
}

// Binds an export of a system library, loaded from the system directory
// only. Libraries stay loaded for the life of the process.
template <class Function> Function *bind(const wchar_t *library, const char *name) {
  // Loading a library that is already loaded returns the same module and raises its reference
  // count, so binding several functions from one library is cheap. Callers must check for null,
  // which covers both a missing library and a missing export.
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return nullptr;
  return reinterpret_cast<Function *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
// Takes the function's type and its export name from one token, so the two cannot drift apart.
// decltype does not evaluate its operand, so naming the function here creates no load-time import.
#define BIND(library, function) bind<decltype(function)>(library, #function)

// Rounds up so that a wait is not cut short: 0.3 ms left gives 1, a passed deadline gives 0. The
// upper bound stays one below INFINITE, so a distant deadline can never turn into a wait without
// end.
DWORD remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return DWORD(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

} // namespace

// ---- Process-level operations ---------------------------------------------

std::vector<std::string> arguments() {
  // The list starts with the program name as it stands on the command line. If the library, the
  // function or the split fails, the list is empty, without even that first entry.
  auto split = BIND(L"shell32.dll", CommandLineToArgvW);
  if (!split)
    return {};
  int count = 0;
  LPWSTR *list = split(GetCommandLineW(), &count);
  if (!list)
    return {};
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i)
    result.push_back(toUtf8(list[i]));
  // The array and its strings are one allocation, so a single LocalFree releases them; the texts
  // have been copied into the result by then.
  LocalFree(list);
  return result;
}

// None means that the variable does not exist, or that the name cannot be converted. A variable
// that exists with an empty value gives an empty string, so callers can tell the two apart.
std::optional<std::string> environment(const char *name) {
  std::wstring wideName;
  if (toWide(name, wideName))
    return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    // A length of 0 comes back both for a missing variable and for an empty one, and only the last
    // error separates them. Clearing it first keeps an old ERROR_ENVVAR_NOT_FOUND from being taken
    // for this call's answer.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
    if (length == 0)
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
    // On success the length leaves out the terminator, while for a buffer that is too small it is
    // the size needed with it. A value of 255 characters fits the first 256; one of 256 returns
    // 257, and the loop reads again with that size.
    if (length < value.size()) {
      value.resize(length);
      return toUtf8(value);
    }
    value.resize(length);
  }
}

Err randomBytes(std::span<std::uint8_t> bytes) {
  auto generate = BIND(L"bcrypt.dll", BCryptGenRandom);
  if (!generate)
    return systemError("binding BCryptGenRandom", GetLastError());
  NTSTATUS status =
      generate(nullptr, bytes.data(), ULONG(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS is a failure when negative, and it carries its own code, so GetLastError is not
  // consulted here.
  if (status < 0)
    return Error{"BCryptGenRandom failed (status " + std::to_string(status) + ")"};
  return {};
}

// ---- Child processes ------------------------------------------------------

namespace {

// Holds the process attribute list that narrows handle inheritance to the handles given to init.
// The list keeps a pointer to the caller's array, not a copy, so that array must outlive this
// object; runProcess declares it first for that reason.
class AttributeList {
public:
  Err init(std::span<HANDLE> inherited) {
    SIZE_T size = 0;
    // This call is expected to fail: with a null list it only reports the number of bytes needed,
    // so its result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto list = get();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
      return systemError("InitializeProcThreadAttributeList", GetLastError());
    // Set as soon as the list exists, so the destructor also deletes it when the update below
    // fails. The list lives inside storage_, which must not be resized from here on.
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size_bytes(), nullptr, nullptr))
      return systemError("UpdateProcThreadAttribute", GetLastError());
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  ~AttributeList() {
    if (initialized_)
      DeleteProcThreadAttributeList(get());
  }

private:
  std::vector<char> storage_;
  bool initialized_ = false;
};

// A pipe whose read end supports overlapped reads (so reading can stop at a
// deadline) and whose write end is inheritable, for the child's output.
Err createOutputPipe(UniqueFile &reader, UniqueFile &writer) {
  // The low four bits of each random byte pick one hex digit, so 0xA7 gives "7" and 16 bytes give
  // 16 digits. With the process id in front, simultaneous runs do not meet on one pipe name.
  std::array<std::uint8_t, 16> random;
  if (auto error = randomBytes(random))
    return error;
  std::wstring name = L"\\\\.\\pipe\\pc-check-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (std::uint8_t byte : random)
    name += L"0123456789abcdef"[byte & 0xF];
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when a pipe of this name already exists, and
  // with one instance allowed the CreateFileW below takes the only connection. That open happens
  // here, before any read, so no ConnectNamedPipe is needed.
  UniqueFile read(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
  if (!read)
    return systemError("CreateNamedPipeW", GetLastError());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueFile write(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!write)
    return systemError("CreateFileW (pipe)", GetLastError());
  // The caller's owners are filled only once both ends exist; on an earlier failure the local
  // owners close what was opened.
  reader.reset(read.release());
  writer.reset(write.release());
  return {};
}

Error deadlinePassed() { return Error{"the child did not finish before the deadline"}; }

// The error for a wait that returned `woke`: a missed deadline only when it
// timed out.
Error waitError(DWORD woke, const char *call) {
  if (woke == WAIT_TIMEOUT)
    return deadlinePassed();
  // The last error is meaningful only for WAIT_FAILED. Any other unexpected result is reported by
  // its own value.
  return systemError(call, woke == WAIT_FAILED ? GetLastError() : woke);
}

// Reads the child's output until the pipe closes. When the child itself has
// ended, whatever it left behind is killed so that a grandchild holding the
// pipe cannot keep the read going.
Err collectOutput(HANDLE reader, HANDLE process, HANDLE job,
                  std::chrono::steady_clock::time_point deadline, std::string &collected) {
  // A manual-reset event stays signalled after a read completes, so both the wait and
  // GetOverlappedResult can see it. It is reset before each new read.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event)
    return systemError("CreateEventW", GetLastError());
  std::vector<char> buffer(64 * 1024);
  bool exited = false;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    // A read that finishes at once also signals the event, so the wait below returns immediately
    // and both cases take their byte count from GetOverlappedResult.
    if (!ReadFile(reader, buffer.data(), DWORD(buffer.size()), nullptr, &overlapped)) {
      DWORD error = GetLastError();
      // A broken pipe means that no write end is open any more. It is the normal end of the
      // output, here as well as when a pending read completes that way.
      if (error == ERROR_BROKEN_PIPE)
        return {};
      if (error != ERROR_IO_PENDING)
        return systemError("ReadFile", error);
    }
    for (;;) {
      // The event stands first because WaitForMultipleObjects reports the lowest signalled index:
      // when data and the child's exit arrive together, the data is taken first.
      HANDLE waits[] = {event.get(), process};
      // A process handle stays signalled after the exit, so once that has been seen the count
      // drops to 1. Otherwise the inner loop would spin on the process instead of waiting for the
      // read.
      DWORD woke = WaitForMultipleObjects(exited ? 1 : 2, waits, FALSE, remainingMs(deadline));
      if (woke == WAIT_OBJECT_0)
        break;
      if (woke == WAIT_OBJECT_0 + 1) {
        exited = true;
        // Killing the rest of the job closes the remaining write ends. Bytes already in the pipe
        // stay readable, so the outer loop still collects them before it meets the broken pipe.
        // The exit code of the child that has already ended does not change.
        TerminateJobObject(job, 1);
        continue;
      }
      // The error is built before the clean-up calls, which may overwrite the last-error value
      // that waitError reads.
      Error error = waitError(woke, "WaitForMultipleObjects");
      DWORD ignored = 0;
      CancelIoEx(reader, &overlapped);
      // Waits for the cancelled read to finish. The kernel may write to buffer and overlapped
      // until then, and both are gone once this function returns.
      GetOverlappedResult(reader, &overlapped, &ignored, TRUE);
      return error;
    }
    DWORD read = 0;
    if (!GetOverlappedResult(reader, &overlapped, &read, FALSE)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE)
        return {};
      return systemError("ReadFile", error);
    }
    collected.append(buffer.data(), read);
  }
}

} // namespace

// Prepares pipe, handle list and job first, starts the child suspended, puts it in the job and
// lets it run. Then it reads the output to its end and checks the exit code. `bytes` is assigned
// only on full success, so a failure leaves the caller's text as it was.
Err runProcess(const std::string &program, const std::string &commandLine,
               std::chrono::steady_clock::time_point deadline, std::string &bytes) {
  std::wstring wideProgram, wideLine;
  if (auto error = toWide(program, wideProgram))
    return error;
  if (auto error = toWide(commandLine, wideLine))
    return error;
  UniqueFile reader, writer;
  if (auto error = createOutputPipe(reader, writer))
    return error;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // As standard input NUL gives the child an immediate end of file, so it cannot wait for typing;
  // as standard error it discards the messages, so only standard output is collected. It must be
  // inheritable to be allowed in the handle list.
  UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr));
  if (!nul)
    return systemError("CreateFileW (NUL)", GetLastError());

  // The child inherits these two handles and nothing else of ours.
  HANDLE inherited[] = {nul.get(), writer.get()};
  AttributeList attributes;
  if (auto error = attributes.init(inherited))
    return error;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = writer.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = attributes.get();

  // Closing the job on any way out kills whatever is still running in it.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job)
    return systemError("CreateJobObjectW", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    return systemError("SetInformationJobObject", GetLastError());

  PROCESS_INFORMATION created{};
  // The program is given as the application name, so it is not looked up from the command line.
  // The line must be a writable buffer because CreateProcessW may modify it. Inheritance has to be
  // on for the handle list to work, and EXTENDED_STARTUPINFO_PRESENT makes Windows read that list.
  if (!CreateProcessW(wideProgram.c_str(), wideLine.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &created))
    return systemError("CreateProcessW", GetLastError());
  UniqueHandle process(created.hProcess), thread(created.hThread);
  // While this process still held a write end, the pipe could not break, and collectOutput would
  // wait until the deadline even after the child had ended.
  writer.reset(); // the child's copy alone keeps the pipe open now
  nul.reset();
  // Suspended until it is in the job, so nothing it starts can escape.
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    // The child is not in the job here, so closing the job would not end it and it must be
    // terminated directly. The code is read first because TerminateProcess may overwrite it.
    DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return systemError("AssignProcessToJobObject", error);
  }
  // ResumeThread returns the previous suspend count, here 1, and DWORD(-1) on failure. The child
  // then never runs, and closing the job on return kills it.
  if (ResumeThread(thread.get()) == DWORD(-1))
    return systemError("ResumeThread", GetLastError());

  std::string collected;
  if (auto error = collectOutput(reader.get(), process.get(), job.get(), deadline, collected)) {
    TerminateJobObject(job.get(), 1);
    return error;
  }
  // The end of the output does not prove the end of the child, which may close its output and keep
  // running. The exit code is final only after this wait, which uses what is left of the same
  // deadline.
  if (DWORD woke = WaitForSingleObject(process.get(), remainingMs(deadline));
      woke != WAIT_OBJECT_0) {
    Error error = waitError(woke, "WaitForSingleObject");
    TerminateJobObject(job.get(), 1);
    return error;
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode))
    return systemError("GetExitCodeProcess", GetLastError());
  if (exitCode != 0)
    return Error{"the child exited with code " + std::to_string(exitCode)};
  bytes = std::move(collected);
  return {};
}

// ---- Files ----------------------------------------------------------------

void FileCloser::operator()(FileHandle *file) const { CloseHandle(reinterpret_cast<HANDLE>(file)); }

namespace {

// A missing path and a failed query also give false, so true means that a directory was really
// found.
bool isDirectory(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates missing parents first by calling itself on the path before the last separator. With only
// C:\a present, C:\a\b\c goes down to C:\a, which returns at once, then creates C:\a\b and last
// C:\a\b\c.
Err makeDirectoriesW(std::wstring path) {
  // Without this, cutting "C:\a\" at its last separator would give the same directory again
  // instead of its parent. A path that is a single separator is kept.
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      return {};
    return Error{"cannot create directory " + toUtf8(path) + ": a file has that name"};
  }
  std::size_t cut = path.find_last_of(L"\\/");
  // The descent ends where there is no parent to create: no separator, one at the very front, or
  // one right after a drive's colon. For "C:\a" the cut is 2 and the character before it is ":",
  // so only "C:\a" itself is created.
  if (cut != std::wstring::npos && cut > 0 && path[cut - 1] != L':')
    if (auto error = makeDirectoriesW(path.substr(0, cut)))
      return error;
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    DWORD error = GetLastError();
    // Another process may create the directory between the query above and this call. That counts
    // as success, provided the name now belongs to a directory and not to a file.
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
  // CREATE_NEW makes the existence check and the creation one step, so two processes cannot both
  // get the same name. Share mode 0 keeps others from opening the file until it is closed.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return systemError("CreateFileW " + path, error);
  }
  // The File pointer is the HANDLE itself under another type. INVALID_HANDLE_VALUE is not null, so
  // it has to be caught above, or File would treat it as an open file and close it.
  file.reset(reinterpret_cast<FileHandle *>(handle));
  return {};
}

Err writeFile(File &file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so large texts go in pieces of at most 1 GiB: 2.5 GiB takes
    // pieces of 1, 1 and 0.5. Advancing by the count actually written continues correctly after a
    // short write.
    DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file.get()), bytes.data(), chunk, &written, nullptr))
      return systemError("WriteFile", GetLastError());
    bytes.remove_prefix(written);
  }
  return {};
}

Err flushFile(File &file) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file.get())))
    return systemError("FlushFileBuffers", GetLastError());
  return {};
}

// release() empties the File before the close, so its deleter does not close the handle again,
// even on failure. Closing here rather than through the deleter is what lets the caller learn of
// an error.
Err closeFile(File &file) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(file.release())))
    return systemError("CloseHandle", GetLastError());
  return {};
}

Err replaceFile(const std::string &from, const std::string &to) {
  std::wstring wideFrom, wideTo;
  if (auto error = toWide(from, wideFrom))
    return error;
  if (auto error = toWide(to, wideTo))
    return error;
  // Replaces an existing target. Copying is not allowed by the flags, so a move to another volume
  // fails instead of becoming a copy that a reader could see half done.
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING))
    return systemError("MoveFileExW " + from + " to " + to, GetLastError());
  return {};
}

void removeFile(const std::string &path) {
  std::wstring wide;
  // toWide returns a value on failure, so the delete runs only when the path was converted. A
  // failed delete is not reported.
  if (!toWide(path, wide))
    DeleteFileW(wide.c_str());
}

// ---- HTTPS ----------------------------------------------------------------

namespace {

// The WinHTTP functions as pointers, typed from the Windows header. All calls to the library go
// through this table, which keeps winhttp.dll out of the executable's imports.
struct WinHttp {
  decltype(&WinHttpOpen) Open;
  decltype(&WinHttpConnect) Connect;
  decltype(&WinHttpOpenRequest) OpenRequest;
  decltype(&WinHttpSetOption) SetOption;
  decltype(&WinHttpSetTimeouts) SetTimeouts;
  decltype(&WinHttpSetStatusCallback) SetStatusCallback;
  decltype(&WinHttpAddRequestHeaders) AddRequestHeaders;
  decltype(&WinHttpSendRequest) SendRequest;
  decltype(&WinHttpReceiveResponse) ReceiveResponse;
  decltype(&WinHttpQueryHeaders) QueryHeaders;
  decltype(&WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&WinHttpReadData) ReadData;
  decltype(&WinHttpCloseHandle) CloseHandle;
  decltype(&WinHttpQueryAuthSchemes) QueryAuthSchemes;
  decltype(&WinHttpSetCredentials) SetCredentials;
};

bool bindWinHttp(WinHttp &api) {
  const wchar_t *library = L"winhttp.dll";
  // The initialisers are matched by position, so their order must be that of the members. A new
  // function has to be added in both places and to the check below.
  api = {BIND(library, WinHttpOpen),
         BIND(library, WinHttpConnect),
         BIND(library, WinHttpOpenRequest),
         BIND(library, WinHttpSetOption),
         BIND(library, WinHttpSetTimeouts),
         BIND(library, WinHttpSetStatusCallback),
         BIND(library, WinHttpAddRequestHeaders),
         BIND(library, WinHttpSendRequest),
         BIND(library, WinHttpReceiveResponse),
         BIND(library, WinHttpQueryHeaders),
         BIND(library, WinHttpQueryDataAvailable),
         BIND(library, WinHttpReadData),
         BIND(library, WinHttpCloseHandle),
         BIND(library, WinHttpQueryAuthSchemes),
         BIND(library, WinHttpSetCredentials)};
  return api.Open && api.Connect && api.OpenRequest && api.SetOption && api.SetTimeouts &&
         api.SetStatusCallback && api.AddRequestHeaders && api.SendRequest && api.ReceiveResponse &&
         api.QueryHeaders && api.QueryDataAvailable && api.ReadData && api.CloseHandle &&
         api.QueryAuthSchemes && api.SetCredentials;
}

// What WinHTTP's callback thread reports about one request. It must live
// until WinHTTP says the request handle is closing.
//
// Owned jointly by the sender and the callback: each gives up its share when
// done (the callback on HANDLE_CLOSING), and the last one deletes it. So an
// attempt cut off at its deadline can return at once, while WinHTTP finishes
// cancelling in the background.
struct Exchange {
  // An auto-reset event: each successful wait uses up one completion, so an earlier step cannot
  // satisfy a later wait. This relies on starting one asynchronous call at a time.
  UniqueHandle progress{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::atomic<int> owners{1};
  // The callback writes these three before it sets the event and the sender reads them after its
  // wait, so they need no lock.
  DWORD step = 0;
  DWORD error = 0;
  DWORD bytes = 0;
  std::string body; // WinHTTP reads it until the send completes
  // WinHTTP writes into this buffer while a read is pending. Keeping it here rather than in the
  // sender's frame keeps the memory valid after a sender has given up at its deadline.
  std::string answer;
};

void release(Exchange *exchange) {
  // fetch_sub returns the count before the subtraction, so 1 marks the last share. Going from 2 to
  // 1 leaves the object to the other side.
  if (exchange->owners.fetch_sub(1) == 1)
    delete exchange;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto *exchange = reinterpret_cast<Exchange *>(context);
  if (!exchange)
    return;
  switch (status) {
  // The exchange may be deleted by this release, so it must not be touched afterwards; hence the
  // return instead of a break to the lines below the switch.
  case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: release(exchange); return;
  case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
    exchange->error = static_cast<WINHTTP_ASYNC_RESULT *>(info)->dwError;
    break;
  // The meaning of the last two parameters depends on the status: a finished read gives its byte
  // count as `length`, while available data gives it through `info`.
  case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: exchange->bytes = length; break;
  case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: exchange->bytes = *static_cast<DWORD *>(info); break;
  case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
  case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
  // Other notifications must not signal the event, or the sender would take its current step for
  // finished.
  default: return;
  }
  exchange->step = status;
  SetEvent(exchange->progress.get());
}

// Waits for the callback that ends `step`, started by the call of that name.
Err awaitStep(Exchange &exchange, const char *step,
              std::chrono::steady_clock::time_point deadline) {
  // After a timeout the call is still pending, so no further step may be started on this request.
  // The sender leaves and closes the handle, which cancels it.
  DWORD woke = WaitForSingleObject(exchange.progress.get(), remainingMs(deadline));
  if (woke == WAIT_TIMEOUT)
    return Error{std::string(step) + " did not finish before the deadline"};
  if (woke != WAIT_OBJECT_0)
    return systemError("WaitForSingleObject", GetLastError());
  if (exchange.step == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
    return systemError(step, exchange.error);
  return {};
}

Err setOption(const WinHttp &api, HINTERNET handle, DWORD option, const void *value,
              std::size_t size, const char *name) {
  if (!api.SetOption(handle, option, const_cast<void *>(value), DWORD(size)))
    return systemError(std::string("WinHttpSetOption ") + name, GetLastError());
  return {};
}

Err configureRequest(const WinHttp &api, HINTERNET request,
                     std::chrono::steady_clock::time_point deadline) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (auto error = setOption(api, request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never,
                             "REDIRECT_POLICY"))
    return error;
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  if (auto error = setOption(api, request, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies,
                             sizeof noCookies, "DISABLE_FEATURE"))
    return error;
  // The phase timeouts only back up the overall deadline kept by the waits.
  int limit = int(std::min<DWORD>(remainingMs(deadline), 0x7FFFFFFF));
  // The same limit serves name resolution, connecting, sending and receiving. WinHTTP takes signed
  // numbers, and remainingMs can return more than an int holds, hence the cap at 0x7FFFFFFF.
  if (!api.SetTimeouts(request, limit, limit, limit, limit))
    return systemError("WinHttpSetTimeouts", GetLastError());
  return {};
}

Err addHeaders(const WinHttp &api, HINTERNET request, const HttpRequest &from) {
  for (const auto &[name, value] : from.headers) {
    std::wstring line;
    if (auto error = toWide(name + ": " + value, line))
      return error;
    // The two flags together add a header that is not there and replace one that is, so of two
    // entries with the same name the later one wins.
    if (!api.AddRequestHeaders(request, line.c_str(), DWORD(line.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return systemError("WinHttpAddRequestHeaders", GetLastError());
  }
  return {};
}

Err sendAndReceive(const WinHttp &api, HINTERNET request, Exchange &exchange,
                   std::chrono::steady_clock::time_point deadline, DWORD &status) {
  DWORD length = DWORD(exchange.body.size());
  // The body is taken from the exchange, not from the caller's request, because WinHTTP may still
  // be reading it after send has returned. The total length equals the body length, so no further
  // write calls follow.
  if (!api.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                       length ? exchange.body.data() : WINHTTP_NO_REQUEST_DATA, length, length,
                       reinterpret_cast<DWORD_PTR>(&exchange)))
    return systemError("WinHttpSendRequest", GetLastError());
  // WinHttpReceiveResponse may start only after the send has completed, and the status can be
  // queried only after the headers have arrived, so each wait must stay between its two calls.
  if (auto error = awaitStep(exchange, "WinHttpSendRequest", deadline))
    return error;
  if (!api.ReceiveResponse(request, nullptr))
    return systemError("WinHttpReceiveResponse", GetLastError());
  if (auto error = awaitStep(exchange, "WinHttpReceiveResponse", deadline))
    return error;
  DWORD size = sizeof status;
  if (!api.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return systemError("WinHttpQueryHeaders", GetLastError());
  return {};
}

// Must follow a received 407 answer, since the schemes are read from it. The credentials are
// stored on the request handle for the scheme the proxy listed first, and they take effect when
// the caller sends the request again.
Err setProxyCredentials(const WinHttp &api, HINTERNET request, const Proxy &proxy) {
  DWORD supported = 0, first = 0, target = 0;
  if (!api.QueryAuthSchemes(request, &supported, &first, &target))
    return systemError("WinHttpQueryAuthSchemes", GetLastError());
  std::wstring user, password;
  if (auto error = toWide(proxy.user, user))
    return error;
  if (auto error = toWide(proxy.password, password))
    return error;
  if (!api.SetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, first, user.c_str(), password.c_str(),
                          nullptr))
    return systemError("WinHttpSetCredentials", GetLastError());
  return {};
}

// Sends, waits for the headers and reads at most maxBodyBytes of the body.
// A body cut short by an error or the deadline still counts as an answer.
Err exchangeRequest(const WinHttp &api, HINTERNET request, Exchange &exchange,
                    const std::optional<Proxy> &proxy,
                    std::chrono::steady_clock::time_point deadline, std::size_t maxBodyBytes,
                    HttpResponse &response) {
  DWORD status = 0;
  // A proxy that asks for the credentials of its URL gets them, once.
  for (bool answered = false;; answered = true) {
    if (auto error = sendAndReceive(api, request, exchange, deadline, status))
      return error;
    // At most two sends: a first 407 sets the credentials and goes round again; a second one
    // leaves the loop and is returned as the status like any other answer.
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || answered || !proxy || proxy->user.empty())
      break;
    if (auto error = setProxyCredentials(api, request, *proxy))
      return error;
  }
  response.status = int(status);
  // Sized to the limit once, before the reads, because WinHTTP writes straight into it and a
  // resize could move the memory.
  exchange.answer.resize(maxBodyBytes);
  std::size_t received = 0;
  // Only what has arrived is read: Wine's WinHttpReadData keeps reading
  // until its buffer is full, past any deadline, while bytes trickle in.
  while (received < maxBodyBytes) {
    if (!api.QueryDataAvailable(request, nullptr))
      break;
    // A count of 0 marks the end of the body. Errors and the deadline also just end the loop,
    // keeping the bytes counted so far.
    if (awaitStep(exchange, "WinHttpQueryDataAvailable", deadline) || exchange.bytes == 0)
      break;
    // Keeps the read inside both the buffer and what has arrived: with a limit of 1024, 1000 bytes
    // received and 500 available, it asks for 24.
    DWORD wanted = DWORD(std::min<std::size_t>(exchange.bytes, maxBodyBytes - received));
    if (!api.ReadData(request, exchange.answer.data() + received, wanted, nullptr))
      break;
    if (awaitStep(exchange, "WinHttpReadData", deadline) || exchange.bytes == 0)
      break;
    received += exchange.bytes;
  }
  response.body = exchange.answer.substr(0, received);
  return {};
}

} // namespace

struct HttpSession {
  WinHttp api{};
  bool bound = false;
  HINTERNET handle = nullptr;
  std::wstring proxyName; // the proxy the handle was opened with, if any
  ~HttpSession() {
    // The handle is opened only through a fully bound table, so CloseHandle is present whenever
    // there is a handle to close.
    if (handle)
      api.CloseHandle(handle);
  }
};

namespace {

// The WinHTTP session for requests through `proxy` (or none), opened anew
// only when the proxy differs from the last request's. The proxy is given
// when the session opens, the one place every WinHTTP honours it.
Err openSession(HttpSession &session, const std::optional<Proxy> &proxy) {
  std::wstring proxyName;
  if (proxy) {
    // An IPv6 address contains colons itself, so it needs brackets before the port is added: "::1"
    // with port 8080 becomes "[::1]:8080".
    std::string host =
        proxy->host.find(':') != std::string::npos ? "[" + proxy->host + "]" : proxy->host;
    if (auto error = toWide(host + ":" + std::to_string(proxy->port), proxyName))
      return error;
  }
  // An empty name stands for a direct connection. A new session has an empty name too, so the
  // handle must be tested as well.
  if (session.handle && proxyName == session.proxyName)
    return {};
  if (session.handle)
    session.api.CloseHandle(std::exchange(session.handle, nullptr));
  const WinHttp &api = session.api;
  // No agent here: each request carries its own User-Agent header.
  session.handle = proxy ? api.Open(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(),
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                         : api.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session.handle)
    return systemError("WinHttpOpen", GetLastError());
  session.proxyName = proxyName;
  // Both are refused by older systems; the client then speaks HTTP/1.1 and
  // asks for no compression it could not undo.
  DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  api.SetOption(session.handle, WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  api.SetOption(session.handle, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  return {};
}

} // namespace

HttpClient newHttpClient() {
  HttpClient client;
  client.httpsProxy = environment("HTTPS_PROXY"); // names are case-blind on Windows
  client.noProxy = environment("NO_PROXY");
  client.session = std::make_shared<HttpSession>();
  // A missing WinHTTP is only noted here; send checks the flag and returns the error.
  client.session->bound = bindWinHttp(client.session->api);
  return client;
}

Err send(HttpClient &client, const HttpRequest &request, std::size_t maxBodyBytes,
         HttpResponse &response) {
  // Taken before anything else, so opening the session, both possible sends and reading the body
  // share one time limit.
  auto deadline = std::chrono::steady_clock::now() + client.timeout;
  HttpSession *session = client.session.get();
  if (!session || !session->bound)
    return Error{"WinHTTP is not available"};
  const WinHttp &api = session->api;
  std::optional<Proxy> proxy;
  if (auto error =
          chooseProxy(client.httpsProxy, client.noProxy, request.url.host, request.url.port, proxy))
    return error;
  if (auto error = openSession(*session, proxy))
    return error;
  std::wstring host, method, path;
  if (auto error = toWide(request.url.host, host))
    return error;
  if (auto error = toWide(request.method, method))
    return error;
  if (auto error = toWide(request.url.path, path))
    return error;

  // Closed last, after the request made from it.
  std::unique_ptr<void, decltype(api.CloseHandle)> connection(
      api.Connect(session->handle, host.c_str(), request.url.port, 0), api.CloseHandle);
  if (!connection)
    return systemError("WinHttpConnect", GetLastError());
  HINTERNET handle =
      api.OpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!handle)
    return systemError("WinHttpOpenRequest", GetLastError());
  // Allocated on the heap because WinHTTP may still use it after this function has returned; the
  // two shares decide who deletes it.
  auto *exchange = new Exchange;
  exchange->body = request.body;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
  // Set before the callback is installed, so the closing notification carries the exchange even
  // for a request that was never sent. Without it the callback's share would not be given up.
  Err result = setOption(api, handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context,
                         "CONTEXT_VALUE");
  if (!result) {
    // The count must be 2 before the callback can run. If installing it fails, no closing
    // notification will come, so the count goes back to 1 and the release at the end deletes the
    // exchange.
    exchange->owners = 2; // the callback's share, given up on HANDLE_CLOSING
    if (api.SetStatusCallback(handle, onStatus,
                              WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                              0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      exchange->owners = 1;
      result = systemError("WinHttpSetStatusCallback", GetLastError());
    }
  }
  // Each step runs only if the earlier ones succeeded. There is no early return from here on, so
  // closing the handle and giving up the sender's share happen on every result.
  if (!result)
    result = configureRequest(api, handle, deadline);
  if (!result)
    result = addHeaders(api, handle, request);
  if (!result)
    result = exchangeRequest(api, handle, *exchange, proxy, deadline, maxBodyBytes, response);
  // Closing cancels whatever is still under way.
  api.CloseHandle(handle);
  release(exchange);
  return result;
}

// ---- Direct3D ---------------------------------------------------------------

namespace {

using CreateDevice = LONG WINAPI(void *adapter, UINT driverType, HMODULE software, UINT flags,
                                 const UINT *featureLevels, UINT levelCount, UINT sdkVersion,
                                 void **device, UINT *obtainedLevel, void **context);

} // namespace

std::optional<DeviceAnswer> createDirect3DDevice() {
  // Uses bind directly with the signature declared above, since the Direct3D header is not
  // included and BIND needs a declared function.
  auto create = bind<CreateDevice>(L"d3d11.dll", "D3D11CreateDevice");
  if (!create)
    return std::nullopt;
  const UINT requested = featureLevel11_0;
  UINT obtained = 0;
  // Without device and context out-pointers the call only tests support.
  LONG status = create(nullptr, 1 /* hardware */, nullptr, 0, &requested, 1, 7 /* SDK */, nullptr,
                       &obtained, nullptr);
  // A failed call is still an answer, with its status and whatever level was reported; judging it
  // is left to the caller.
  return DeviceAnswer{std::int32_t(status), std::uint32_t(obtained)};
}

// ---- Shell and dialog -----------------------------------------------------

Err openPage(const std::string &link) {
  std::wstring wide;
  if (auto error = toWide(link, wide))
    return error;
  auto execute = BIND(L"shell32.dll", ShellExecuteW);
  if (!execute)
    return Error{"could not open the report in the default browser"};
  HINSTANCE result = execute(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  auto code = reinterpret_cast<std::uintptr_t>(result);
  // ShellExecuteW returns a number dressed as an instance handle: above 32 means success, 32 or
  // less is an error code, such as 2 for a file not found. The number is kept in the wrapped
  // cause.
  if (code > 32)
    return {};
  return Error{
      "could not open the report in the default browser",
      std::make_shared<const Error>(Error{"ShellExecuteW returned " + std::to_string(code)})};
}

void showError() {
  // Without user32.dll or its function there is no way to show the message, so the call returns
  // quietly; main's exit code still tells of the failure.
  auto messageBox = BIND(L"user32.dll", MessageBoxW);
  if (!messageBox)
    return;
  messageBox(nullptr,
             L"The scan could not be saved, uploaded, or opened. Check your connection and "
             L"default browser, then run the checker again.",
             L"TAM VEX PC Check", MB_OK | MB_ICONERROR);
}

#ifndef PC_CHECK_NO_ENTRY
int main() {
  // Libraries that system DLLs load on our behalf come from the system
  // directory too, never from the executable's folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // run returns an optional error, so a true value means failure. The search order above must be
  // set before this call, because run leads to the first libraries being bound.
  if (run()) {
    showError();
    return 1;
  }
  return 0;
}
#endif
