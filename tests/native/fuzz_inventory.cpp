// Any bytes as PowerShell's output: the reader fills what it can and the
// record can always be written or refused cleanly.
#include "inventory.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  Scan scan;
  readInventory(bytes, scan);
  std::string document;
  (void)writeUpload(Upload{"id", scan}, document);
  return 0;
}
