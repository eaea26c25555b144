// A DLL that only leaves a trace: loaded, it appends its own name to the
// file named by MARKER_FILE. Placed beside the executable under the names of
// system libraries, it shows whether any of them was loaded from there.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH)
    return TRUE;
  wchar_t file[MAX_PATH], name[MAX_PATH];
  if (!GetEnvironmentVariableW(L"MARKER_FILE", file, MAX_PATH))
    return TRUE;
  DWORD length = GetModuleFileNameW(self, name, MAX_PATH);
  HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, name, length * sizeof(wchar_t), &written, nullptr);
    WriteFile(out, L"\n", sizeof(wchar_t), &written, nullptr);
    CloseHandle(out);
  }
  return TRUE;
}
