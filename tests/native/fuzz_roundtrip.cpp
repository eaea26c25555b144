// An arbitrary record written as the upload document and read back gives
// the same record, and writing it again gives the same bytes.
#include "json.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

double finite(FuzzedDataProvider &input) {
  double value = input.ConsumeFloatingPoint<double>();
  return std::isfinite(value) ? value : 0;
}

// UTF-8 as RFC 3629 defines it, decoded here on its own so that the check
// does not share a fault with the writer or the reader: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned lead = byte(i);
    std::size_t length = lead < 0x80       ? 1
                         : lead >> 5 == 6  ? 2
                         : lead >> 4 == 14 ? 3
                         : lead >> 3 == 30 ? 4
                                           : 0;
    if (length == 0 || i + length > text.size())
      return false;
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (byte(i + k) >> 6 != 2)
        return false;
      point = point << 6 | (byte(i + k) & 0x3F);
    }
    static const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < lowest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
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
  // Valid UTF-8 comes back unchanged, in every text; anything else only
  // after repair, which the byte comparison above covers.
  const std::string *texts[][2] = {
      {&scan.Platform, &back.Platform}, {&scan.OS, &back.OS},   {&scan.Arch, &back.Arch},
      {&scan.CPU, &back.CPU},           {&scan.GPU, &back.GPU}, {&scan.DirectX, &back.DirectX}};
  for (auto [written, read] : texts)
    if (validUtf8(*written) && *read != *written)
      __builtin_trap();
  for (std::size_t i = 0; scan.Disks && i < scan.Disks->size(); ++i)
    if (validUtf8((*scan.Disks)[i].Name) && (*back.Disks)[i].Name != (*scan.Disks)[i].Name)
      __builtin_trap();
  return 0;
}
