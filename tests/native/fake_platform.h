// Test doubles for the platform operations, so the portable part can run
// natively under the sanitizers. One fake machine, reset by each test.
#pragma once

#include "inventory.h"
#include "platform.h"
#include "run.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <variant>

struct FakeMachine {
  std::vector<std::string> arguments{"pc-check.exe"};
  std::map<std::string, std::string> environment{{"SystemRoot", "C:\\Windows"}};
  // What the inventory child prints; none: it cannot be started.
  std::optional<std::string> inventory;
  // Called while the child runs, before it ends.
  std::function<void()> duringChild;
  std::optional<DeviceAnswer> direct3D;
  std::function<void()> duringDirect3D;
  int direct3DCalls = 0;
  // Files: the directories that exist, and each file's bytes by path.
  std::set<std::string> directories;
  std::map<std::string, std::string> files;
  std::optional<std::string> refuseDirectory; // makeDirectories fails for it
  bool refuseRename = false;
  bool refuseFlush = false;
  // The file operations in the order they were made, as "verb path".
  std::vector<std::string> fileCalls;
  // The answers send() plays, in order; an Error means no answer.
  std::deque<std::variant<HttpResponse, Error>> answers;
  std::vector<HttpRequest> sent;
  std::vector<std::optional<Proxy>> proxies; // the proxy each request went through
  std::vector<std::string> opened;
  std::uint8_t nextRandom = 0;
};

FakeMachine &machine();
void resetMachine();
