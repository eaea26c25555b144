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
               std::string &) {
  return Error{"no processes here"};
}

Scan scan() { return machine().scan; }

void FileCloser::operator()(FileHandle *file) const { delete file; }

Err makeDirectories(const std::string &path) {
  if (machine().refuseDirectory == path)
    return Error{"CreateDirectoryW " + path + " failed (error 5)"};
  machine().directories.insert(path);
  return {};
}

Err createNewFile(const std::string &path, File &file, bool &nameTaken) {
  nameTaken = machine().files.count(path) > 0;
  if (nameTaken)
    return Error{"exists"};
  machine().files[path] = "";
  file.reset(new FileHandle{path});
  return {};
}

Err writeFile(File &file, std::string_view bytes) {
  machine().files[file->path] += bytes;
  return {};
}

Err closeFile(File &file) {
  file.reset();
  return {};
}

Err replaceFile(const std::string &from, const std::string &to) {
  if (machine().refuseRename)
    return Error{"MoveFileExW failed (error 5)"};
  machine().files[to] = machine().files[from];
  machine().files.erase(from);
  return {};
}

void removeFile(const std::string &path) { machine().files.erase(path); }

HttpClient newHttpClient() {
  HttpClient client;
  client.session = std::make_shared<HttpSession>();
  return client;
}

Err send(HttpClient &, const HttpRequest &request, std::size_t maxBodyBytes,
         HttpResponse &response) {
  machine().sent.push_back(request);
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
