#include "hardware.h"

#include <algorithm>
#include <cmath>

using json = nlohmann::json;

std::string textField(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_string() ? member->get<std::string>() : "";
}

double numberField(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_number() ? member->get<double>() : 0;
}

bool truthField(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_boolean() && member->get<bool>();
}

const json *roomiestDisk(const json &hardware) {
  auto disks = hardware.find("Disks");
  if (disks == hardware.end() || !disks->is_array())
    return nullptr;
  const json *best = nullptr;
  for (const json &disk : *disks)
    if (disk.is_object() && disk.contains("FreeGB") && disk["FreeGB"].is_number() &&
        (!best || disk["FreeGB"].get<double>() > (*best)["FreeGB"].get<double>()))
      best = &disk;
  return best;
}

double wholeGB(double freeGB) { return std::max(0.0, std::floor(freeGB)); }

std::string cutUtf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes)
    return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}
