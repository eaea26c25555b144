// The checker's side of the comparison with Go's encoding/json: reads each
// input line into a Scan and writes the upload document. Prints one line per
// input line: "E " or "- " (whether the read reported an error), then the
// document.
#include "json.h"

#include <iostream>
#include <string>

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    Scan scan;
    bool failed = readScan(line, scan).has_value();
    std::string document;
    if (writeUpload(Upload{"id", scan}, document))
      document = "unwritable";
    std::cout << (failed ? "E " : "- ") << document << '\n';
  }
}
