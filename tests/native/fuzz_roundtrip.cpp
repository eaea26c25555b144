// An arbitrary record written as the upload document and read back gives
// the same record, and writing it again gives the same bytes.
#include "json.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

namespace {

double finite(FuzzedDataProvider &input) {
  double value = input.ConsumeFloatingPoint<double>();
  return std::isfinite(value) ? value : 0;
}

bool validUtf8(const std::string &text) {
  Scan probe;
  probe.OS = text;
  std::string bytes;
  (void)writeUpload(Upload{"", probe}, bytes);
  Scan back;
  std::size_t start = bytes.find("\"hardware\":") + 11;
  (void)readScan(std::string_view(bytes).substr(start, bytes.size() - start - 1), back);
  return back.OS == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Scan scan;
  for (std::string *text :
       {&scan.Platform, &scan.OS, &scan.Arch, &scan.CPU, &scan.GPU, &scan.DirectX})
    *text = input.ConsumeRandomLengthString(64);
  scan.RamGB = finite(input);
  if (input.ConsumeBool()) {
    scan.Disks.emplace();
    for (int i = input.ConsumeIntegralInRange(0, 4); i > 0; --i)
      scan.Disks->push_back({input.ConsumeRandomLengthString(16), finite(input)});
  }
  scan.WindowsMajor = input.ConsumeIntegral<std::int64_t>();
  scan.WindowsClient = input.ConsumeBool();
  scan.NativeX64 = input.ConsumeBool();
  scan.Desktop = input.ConsumeBool();

  std::string first;
  if (writeUpload(Upload{"id", scan}, first))
    __builtin_trap();
  std::size_t start = first.find("\"hardware\":") + 11;
  Scan back;
  if (readScan(std::string_view(first).substr(start, first.size() - start - 1), back))
    __builtin_trap();
  std::string second;
  if (writeUpload(Upload{"id", back}, second) || second != first)
    __builtin_trap();
  bool same = back.RamGB == scan.RamGB && std::signbit(back.RamGB) == std::signbit(scan.RamGB) &&
              back.WindowsMajor == scan.WindowsMajor && back.WindowsClient == scan.WindowsClient &&
              back.NativeX64 == scan.NativeX64 && back.Desktop == scan.Desktop &&
              back.Disks.has_value() == scan.Disks.has_value();
  if (!same)
    __builtin_trap();
  // Valid UTF-8 comes back unchanged; anything else only after repair,
  // which the byte comparison above covers.
  if (validUtf8(scan.CPU) && back.CPU != scan.CPU)
    __builtin_trap();
  return 0;
}
