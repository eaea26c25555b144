// Test stand-in, used in two roles:
//  - as a child for the process runner, when its first argument is a verb:
//      print-args | exit N | bytes N | sleep MS | grandchild MS
//  - as a launcher that changes the environment Wine would rebuild:
//      launch NAME=VALUE|NAME! ... -- PROGRAM ARGS...   (exits with its code)
//  - as a plain LoadLibraryW caller: load-library NAME
//  - as powershell.exe for the whole program, steered by the environment:
//      STANDIN_LOG      file that receives the command line, argv and
//                       start-up information as one JSON object
//      STANDIN_OUTPUT   file whose bytes are printed
//      STANDIN_EXIT     exit code (default 0)
//      STANDIN_SLEEP_MS time to sleep before exiting
//  and, for "grandchild", STANDIN_PID_FILE receives the grandchild's id
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string utf8(const wchar_t *wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(length > 0 ? length - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

std::vector<std::string> argv() {
  int count = 0;
  LPWSTR *list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i)
    result.push_back(utf8(list[i]));
  LocalFree(list);
  return result;
}

void put(const std::string &bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr))
      return;
    done += written;
  }
}

std::string variable(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// Starts this program again with "sleep MS", sharing our standard output.
void startGrandchild() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(path) + L"\" sleep 60000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION created{};
  if (CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &created)) {
    if (std::string file = variable("STANDIN_PID_FILE"); !file.empty())
      std::ofstream(file) << created.dwProcessId;
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
  }
}

int powershell(const std::vector<std::string> &args) {
  if (std::string log = variable("STANDIN_LOG"); !log.empty()) {
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    nlohmann::json record = {{"commandLine", utf8(GetCommandLineW())},
                             {"argv", args},
                             {"flags", startup.dwFlags},
                             {"show", startup.wShowWindow}};
    std::ofstream(log, std::ios::binary) << record.dump();
  }
  if (std::string output = variable("STANDIN_OUTPUT"); !output.empty()) {
    std::ifstream file(output, std::ios::binary);
    put(std::string(std::istreambuf_iterator<char>(file), {}));
  }
  if (std::string sleep = variable("STANDIN_SLEEP_MS"); !sleep.empty())
    Sleep(std::stoul(sleep));
  std::string exitCode = variable("STANDIN_EXIT");
  return exitCode.empty() ? 0 : std::stoi(exitCode);
}

std::wstring wide(const std::string &text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(length > 0 ? length - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), length);
  return result;
}

int launch(const std::vector<std::string> &args) {
  std::size_t i = 2;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string &change = args[i];
    if (change.back() == '!')
      SetEnvironmentVariableW(wide(change.substr(0, change.size() - 1)).c_str(), nullptr);
    else
      SetEnvironmentVariableW(wide(change.substr(0, change.find('='))).c_str(),
                              wide(change.substr(change.find('=') + 1)).c_str());
  }
  std::wstring line;
  for (++i; i < args.size(); ++i)
    line += L"\"" + wide(args[i]) + L"\" ";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &created))
    return 99;
  WaitForSingleObject(created.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(created.hProcess, &code);
  return int(code);
}

} // namespace

int main() {
  std::vector<std::string> args = argv();
  std::string verb = args.size() > 1 ? args[1] : "";
  std::string number = args.size() > 2 ? args[2] : "0";
  if (verb == "launch")
    return launch(args);
  if (verb == "load-library")
    return LoadLibraryW(wide(number).c_str()) ? 0 : 1;
  if (verb == "print-args") {
    std::string joined;
    for (std::size_t i = 2; i < args.size(); ++i)
      joined += args[i] + '\0';
    put(joined);
    return 0;
  }
  if (verb == "exit") {
    put("partial output");
    return std::stoi(number);
  }
  if (verb == "bytes") {
    std::string block(std::stoul(number), 'x');
    for (std::size_t i = 0; i < block.size(); i += 4099)
      block[i] = char('a' + (i / 4099) % 26);
    put(block);
    return 0;
  }
  if (verb == "sleep") {
    put("sleeping");
    Sleep(std::stoul(number));
    return 0;
  }
  if (verb == "grandchild") {
    startGrandchild();
    put("left a grandchild");
    Sleep(std::stoul(number));
    return 0;
  }
  return powershell(args);
}
