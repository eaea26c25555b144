#include "fake_platform.h"

struct HttpSession {};
struct FileHandle {
  std::string path;
};

FakeMachine &machine() {
  static FakeMachine instance;
  return instance;
}

void resetMachine() { machine() = FakeMachine{}; }

std::vector<std::string> arguments() { return machine().arguments; }

std::optional<std::string> environment(const char *name) {
  auto found = machine().environment.find(name);
  if (found == machine().environment.end())
    return std::nullopt;
  return found->second;
}

Err randomBytes(std::span<std::uint8_t> bytes) {
  for (std::uint8_t &byte : bytes)
    byte = machine().nextRandom++;
  return {};
}

Err runProcess(const std::string &, const std::string &, std::chrono::steady_clock::time_point,
               std::string &bytes) {
  if (machine().duringChild)
    machine().duringChild();
  if (!machine().inventory)
    return Error{"CreateProcessW failed (error 2)"};
  bytes = *machine().inventory;
  return {};
}

std::optional<DeviceAnswer> createDirect3DDevice() {
  ++machine().direct3DCalls;
  if (machine().duringDirect3D)
    machine().duringDirect3D();
  return machine().direct3D;
}

void FileCloser::operator()(FileHandle *file) const { delete file; }

Err makeDirectories(const std::string &path) {
  if (machine().refuseDirectory == path)
    return Error{"CreateDirectoryW " + path + " failed (error 5)"};
  machine().directories.insert(path);
  return {};
}

Err createNewFile(const std::string &path, File &file, bool &nameTaken) {
  machine().fileCalls.push_back("create " + path);
  nameTaken = machine().files.count(path) > 0;
  if (nameTaken)
    return Error{"exists"};
  machine().files[path] = "";
  file.reset(new FileHandle{path});
  return {};
}

Err writeFile(File &file, std::string_view bytes) {
  machine().fileCalls.push_back("write " + file->path);
  machine().files[file->path] += bytes;
  return {};
}

Err flushFile(File &file) {
  machine().fileCalls.push_back("flush " + file->path);
  if (machine().refuseFlush)
    return Error{"FlushFileBuffers failed (error 1117)"};
  return {};
}

Err closeFile(File &file) {
  machine().fileCalls.push_back("close " + file->path);
  file.reset();
  return {};
}

Err replaceFile(const std::string &from, const std::string &to) {
  machine().fileCalls.push_back("rename " + from + " " + to);
  if (machine().refuseRename)
    return Error{"MoveFileExW failed (error 5)"};
  machine().files[to] = machine().files[from];
  machine().files.erase(from);
  return {};
}

void removeFile(const std::string &path) {
  machine().fileCalls.push_back("remove " + path);
  machine().files.erase(path);
}

std::shared_ptr<HttpSession> openHttpSession() { return std::make_shared<HttpSession>(); }

Err transmit(HttpSession &, const HttpRequest &request, const std::optional<Proxy> &proxy,
             std::chrono::milliseconds, std::size_t maxBodyBytes, HttpResponse &response) {
  machine().sent.push_back(request);
  machine().proxies.push_back(proxy);
  if (machine().answers.empty())
    return Error{"no answer"};
  auto answer = machine().answers.front();
  machine().answers.pop_front();
  if (auto *error = std::get_if<Error>(&answer))
    return *error;
  response = std::get<HttpResponse>(answer);
  response.body.resize(std::min(response.body.size(), maxBodyBytes));
  return {};
}

Err openPage(const std::string &link) {
  machine().opened.push_back(link);
  return {};
}

void showError() {}
