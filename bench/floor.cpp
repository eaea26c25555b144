// The floor for the benchmark: only the work no checker can avoid. Starts
// the same PowerShell with the same arguments and reads its output; with
// "direct3d" first also makes the same Direct3D call on a thread of its own
// while the child runs; with "upload FILE" also posts FILE's bytes once over
// WinHTTP (synchronously, through the proxy in HTTPS_PROXY when set).
#include <windows.h>

#include <winhttp.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "inventory.h"
#include "run.h"

namespace {

std::wstring wide(const std::string &text) {
  std::wstring result(text.size(), L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(),
                                   int(result.size()));
  result.resize(length);
  return result;
}

bool inventory() {
  wchar_t root[MAX_PATH];
  GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  std::wstring program =
      std::wstring(root) + L"\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  std::wstring line = wide(commandLine("powershell.exe", inventoryArguments()));
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  CreatePipe(&read, &write, &inheritable, 0);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = write;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &created))
    return false;
  CloseHandle(write);
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  WaitForSingleObject(created.hProcess, INFINITE);
  CloseHandle(created.hProcess);
  CloseHandle(created.hThread);
  CloseHandle(read);
  return true;
}

bool upload(const std::string &body) {
  wchar_t proxy[256] = L"";
  GetEnvironmentVariableW(L"HTTPS_PROXY", proxy, 256);
  std::wstring name = proxy;
  if (auto at = name.find(L"://"); at != std::wstring::npos)
    name = name.substr(at + 3);
  HINTERNET session =
      name.empty()
          ? WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0)
          : WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), nullptr, 0);
  HINTERNET connection = WinHttpConnect(session, L"pc-check.tamvex.example", 443, 0);
  HINTERNET request = WinHttpOpenRequest(connection, L"POST", L"/api/device-check/scans", nullptr,
                                         nullptr, nullptr, WINHTTP_FLAG_SECURE);
  bool ok = WinHttpSendRequest(request, L"Content-Type: application/json", DWORD(-1),
                               const_cast<char *>(body.data()), DWORD(body.size()),
                               DWORD(body.size()), 0) &&
            WinHttpReceiveResponse(request, nullptr);
  char answer[1024];
  DWORD got = 0;
  if (ok)
    WinHttpReadData(request, answer, sizeof answer, &got);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return ok;
}

void direct3D() {
  using CreateDevice =
      LONG WINAPI(void *, UINT, HMODULE, UINT, const UINT *, UINT, UINT, void **, UINT *, void **);
  HMODULE module = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto create = module ? reinterpret_cast<CreateDevice *>(
                             reinterpret_cast<void *>(GetProcAddress(module, "D3D11CreateDevice")))
                       : nullptr;
  const UINT requested = 0xB000;
  UINT obtained = 0;
  if (create)
    create(nullptr, 1, nullptr, 0, &requested, 1, 7, nullptr, &obtained, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  int next = 1;
  std::thread probe;
  if (next < argc && std::string(argv[next]) == "direct3d") {
    probe = std::thread(direct3D);
    ++next;
  }
  bool ran = inventory();
  if (probe.joinable())
    probe.join();
  if (!ran)
    return 1;
  if (next + 1 < argc && std::string(argv[next]) == "upload") {
    std::ifstream file(argv[next + 1], std::ios::binary);
    return upload(std::string(std::istreambuf_iterator<char>(file), {})) ? 0 : 1;
  }
  return 0;
}
