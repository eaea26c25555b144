// The bounded process runner: a hidden child in a job, its output read
// through an overlapped pipe until the deadline.
#include "handles.h"
#include "platform.h"

#include <array>
#include <vector>

namespace {

class AttributeList {
public:
  Err init(std::span<HANDLE> inherited) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto list = get();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
      return systemError("InitializeProcThreadAttributeList", GetLastError());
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
  std::array<std::uint8_t, 16> random;
  if (auto error = randomBytes(random))
    return error;
  std::wstring name = L"\\\\.\\pipe\\pc-check-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (std::uint8_t byte : random)
    name += L"0123456789abcdef"[byte & 0xF];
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
  return systemError(call, woke == WAIT_FAILED ? GetLastError() : woke);
}

// Reads the child's output until the pipe closes. When the child itself has
// ended, whatever it left behind is killed so that a grandchild holding the
// pipe cannot keep the read going.
Err collectOutput(HANDLE reader, HANDLE process, HANDLE job,
                  std::chrono::steady_clock::time_point deadline, std::string &collected) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event)
    return systemError("CreateEventW", GetLastError());
  std::vector<char> buffer(64 * 1024);
  bool exited = false;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    if (!ReadFile(reader, buffer.data(), DWORD(buffer.size()), nullptr, &overlapped)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE)
        return {};
      if (error != ERROR_IO_PENDING)
        return systemError("ReadFile", error);
    }
    for (;;) {
      HANDLE waits[] = {event.get(), process};
      DWORD woke = WaitForMultipleObjects(exited ? 1 : 2, waits, FALSE, remainingMs(deadline));
      if (woke == WAIT_OBJECT_0)
        break;
      if (woke == WAIT_OBJECT_0 + 1) {
        exited = true;
        TerminateJobObject(job, 1);
        continue;
      }
      Error error = waitError(woke, "WaitForMultipleObjects");
      DWORD ignored = 0;
      CancelIoEx(reader, &overlapped);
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
  if (!CreateProcessW(wideProgram.c_str(), wideLine.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &created))
    return systemError("CreateProcessW", GetLastError());
  UniqueHandle process(created.hProcess), thread(created.hThread);
  writer.reset(); // the child's copy alone keeps the pipe open now
  nul.reset();
  // Suspended until it is in the job, so nothing it starts can escape.
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return systemError("AssignProcessToJobObject", error);
  }
  if (ResumeThread(thread.get()) == DWORD(-1))
    return systemError("ResumeThread", GetLastError());

  std::string collected;
  if (auto error = collectOutput(reader.get(), process.get(), job.get(), deadline, collected)) {
    TerminateJobObject(job.get(), 1);
    return error;
  }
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
