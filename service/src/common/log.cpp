#include "log.h"

#include <cstdio>
#include <string>

void writeLog(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // One call, so that the line reaches the file whole.
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

void logFailure(std::string_view where, std::string_view what) {
  writeLog(std::string(where) + ": " + std::string(what));
}
