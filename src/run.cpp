/*
 * Carries one run from the scan to the report link. After the scan, a self-test ends with a
 * verdict; otherwise the record is serialized once, and that byte string is first saved and then
 * uploaded, so the disk copy matches what was sent. Steps return an Err that is empty on success,
 * and the first failure ends the run.
 */
#include "run.h"

#include "inventory.h"
#include "json.h"
#include "platform.h"
#include "text.h"

#include <array>

namespace {

constexpr int temporaryNameAttempts = 10000;

Err createTemporary(const std::string &directory, File &file, std::string &path) {
  for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
    std::array<std::uint8_t, 4> random;
    if (auto error = randomBytes(random))
      return error;
    // Joined low byte first: 1, 2, 0, 0 gives 1 + 512 = 513 and the name ".scan-513.tmp". The
    // casts come before the shifts because a byte would otherwise promote to signed int, where a
    // shift by 24 can reach the sign bit.
    std::uint32_t number = std::uint32_t(random[0]) | std::uint32_t(random[1]) << 8 |
                           std::uint32_t(random[2]) << 16 | std::uint32_t(random[3]) << 24;
    path = joinPath(directory, ".scan-" + std::to_string(number) + ".tmp");
    bool nameTaken = false;
    // Only a taken name leads to another draw; another error would likely repeat, so it ends the
    // loop at once.
    if (auto error = createNewFile(path, file, nameTaken); error && !nameTaken)
      return error;
    if (!nameTaken)
      return {};
  }
  return Error{"could not create a temporary file in " + directory + ": every name is taken"};
}

} // namespace

Err saveScan(const std::string &directory, std::string_view bytes) {
  if (auto error = makeDirectories(directory))
    return error;
  File file;
  std::string temporary;
  if (auto error = createTemporary(directory, file, temporary))
    return error;
  // After a successful rename the name is gone and this removal fails quietly.
  struct RemoveOnReturn {
    const std::string &path;
    ~RemoveOnReturn() { removeFile(path); }
  } removeTemporary{temporary};
  // Flushed before the rename, so that after a power cut the file is the
  // old one or the new one, never empty or torn.
  Err error = writeFile(file, bytes);
  if (!error)
    error = flushFile(file);
  // Closed by hand because locals are destroyed in reverse order: the removal would otherwise run
  // while `file` still held the handle. The write or flush error is the one reported.
  if (error) {
    (void)closeFile(file);
    return error;
  }
  if (auto error = closeFile(file))
    return error;
  return replaceFile(temporary, joinPath(directory, "last-scan.json"));
}

std::string encodeScanID(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    // At most 4 bits are left over from earlier bytes, so the older ones shifted out of the top
    // are already encoded. The single byte 0xFF emits index 63, leaves two bits, and these padded
    // with zeros give index 48: "_w".
    buffer = buffer << 8 | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += alphabet[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0)
    text += alphabet[(buffer << (6 - bits)) & 0x3F];
  return text;
}

Err handoff(const std::string &directory, HttpClient &client, const std::string &endpoint,
            ReportOpener openReport, Scan record) {
  std::array<std::uint8_t, 32> random;
  if (auto error = randomBytes(random))
    return error;
  // `record` is moved from here, so the link below takes its language from `upload`. The 32 random
  // bytes become 43 characters.
  Upload upload{encodeScanID(random), std::move(record)};
  std::string bytes;
  if (auto error = writeUpload(upload, bytes))
    return error;
  if (auto error = saveScan(directory, bytes))
    return wrapError("could not save the scan: %w", *error);
  if (auto error = uploadScan(client, endpoint, bytes))
    return error;
  return openReport(reportURL(upload.Hardware.Language, upload.ScanID));
}

bool selfTestSelected(const std::vector<std::string> &arguments) {
  return arguments.size() > 1 && arguments[1] == "--self-test";
}

Err run() {
  Scan record = scan();
  if (selfTestSelected(arguments()))
    return selfTestVerdict(record);
  auto localAppData = environment("LocalAppData");
  // An empty value counts as missing, since joinPath would then yield a path relative to the
  // current directory.
  if (!localAppData || localAppData->empty())
    return Error{"%LocalAppData% is not defined"};
  HttpClient client = newHttpClient();
  return handoff(joinPath(*localAppData, "TamVexChecker"), client,
                 std::string(serviceOrigin) + std::string(uploadPath), openPage, std::move(record));
}
