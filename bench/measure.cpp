// Runs a program and prints its wall time in milliseconds, its peak working
// set in bytes and its exit code, measured from inside Windows.
#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

int wmain(int argc, wchar_t **argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i)
    line += L"\"" + std::wstring(argv[i]) + L"\" ";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &created))
    return 2;
  WaitForSingleObject(created.hProcess, INFINITE);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(created.hProcess, &counters, sizeof counters);
  DWORD code = 0;
  GetExitCodeProcess(created.hProcess, &code);
  std::printf("%.1f %zu %lu\n", ms, size_t(counters.PeakWorkingSetSize), code);
  return 0;
}
