#include "profile.h"

#include "names.h"

#include <algorithm>
#include <cmath>

namespace {

using json = nlohmann::json;

// Bounds of what a stored profile keeps of two free texts.
constexpr std::size_t storedOSBytes = 64, storedDirectXBytes = 16;

// Past these no PC is: such a figure is a fault of the scan, judged as
// unknown rather than turned into advice (Windows takes at most 6 TB of
// memory; no fixed disk of a PC has a petabyte free).
constexpr double maxRamGB = 6144, maxFreeGB = 1e6;

std::string textField(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_string() ? member->get<std::string>() : "";
}

double numberField(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  return member != hardware.end() && member->is_number() ? member->get<double>() : 0;
}

std::optional<bool> truthField(const json &hardware, const char *name) {
  auto member = hardware.find(name);
  if (member == hardware.end() || !member->is_boolean())
    return std::nullopt;
  return member->get<bool>();
}

// Windows 11 reports its version as 10.0, as Windows 10 does: only its name
// tells them apart, and that keeps "Windows 11" in every display language
// ("Microsoft Windows 11 Pro", "Майкрософт Windows 11 Pro").
double windowsMajorOf(double reported, const std::string &os) {
  static const RE2 eleven(R"(\bWindows 11\b)");
  return reported == 10 && RE2::PartialMatch(os, eleven) ? 11 : reported;
}

// Free space as it is judged: whole GB, rounded down, never below none.
double wholeGB(double freeGB) { return std::max(0.0, std::floor(freeGB)); }

// Windows reports a little less than is installed: the smallest whole GB
// that holds what it reports.
double installedGBOf(double usableGB) { return usableGB > 0 ? std::ceil(usableGB) : 0; }

std::optional<Disk> roomiestDisk(const json &hardware) {
  auto disks = hardware.find("Disks");
  if (disks == hardware.end() || !disks->is_array())
    return std::nullopt;
  std::optional<Disk> best;
  for (const json &disk : *disks) {
    if (!disk.is_object())
      continue;
    double freeGB = numberField(disk, "FreeGB");
    if (!disk.contains("FreeGB") || !disk["FreeGB"].is_number() || freeGB > maxFreeGB ||
        (best && freeGB <= best->freeGB))
      continue;
    best = Disk{textField(disk, "Name"), freeGB, wholeGB(freeGB)};
  }
  return best;
}

// Windows words its architecture in its display language ("ARM 64-bit
// Processor", "ARM 64 位处理器"), but keeps the name of the design; the
// processors of Windows on Arm PCs name their maker.
bool isArm64(bool nativeX64, const std::string &architecture,
             const std::vector<std::string> &processors) {
  if (nativeX64)
    return false;
  if (architecture.find("ARM") != std::string::npos)
    return true;
  return std::any_of(processors.begin(), processors.end(), [](const std::string &name) {
    for (const char *maker : {"Snapdragon", "Qualcomm", "Microsoft SQ"})
      if (name.find(maker) != std::string::npos)
        return true;
    return false;
  });
}

Chassis chassisOf(bool inventoryRead, std::optional<bool> desktop) {
  if (!inventoryRead || !desktop)
    return Chassis::Unknown;
  return *desktop ? Chassis::Desktop : Chassis::Laptop;
}

} // namespace

Profile readProfile(const json &hardware) {
  Profile profile;
  profile.os = textField(hardware, "OS");
  profile.inventoryRead = !profile.os.empty();
  profile.WindowsMajor = windowsMajorOf(numberField(hardware, "WindowsMajor"), profile.os);
  profile.NativeX64 = truthField(hardware, "NativeX64").value_or(false);
  profile.chassis = chassisOf(profile.inventoryRead, truthField(hardware, "Desktop"));
  profile.DirectX = textField(hardware, "DirectX");
  profile.cpuText = textField(hardware, "CPU");
  profile.gpuText = textField(hardware, "GPU");
  profile.cpuNames = splitNames(profile.cpuText);
  profile.gpuNames = splitNames(profile.gpuText);
  profile.arm64 = isArm64(profile.NativeX64, textField(hardware, "Arch"), profile.cpuNames);
  if (double ramGB = numberField(hardware, "RamGB"); ramGB <= maxRamGB)
    profile.usableGB = ramGB;
  profile.installedGB = installedGBOf(profile.usableGB);
  profile.disk = roomiestDisk(hardware);
  return profile;
}

std::string profileText(const Profile &profile) {
  std::string os = profile.os;
  if (os.starts_with("Microsoft ") && os.size() > 10)
    os.erase(0, 10);
  json desktop =
      profile.chassis == Chassis::Unknown ? json() : json(profile.chassis == Chassis::Desktop);
  json text = {{"os", cutUtf8(os, storedOSBytes)},
               {"win", profile.WindowsMajor},
               {"x64", profile.NativeX64},
               {"desk", desktop},
               {"dx", cutUtf8(profile.DirectX, storedDirectXBytes)},
               {"cpu", joinNames(profile.cpuNames)},
               {"gpu", joinNames(profile.gpuNames)},
               {"ram", profile.installedGB},
               {"disk", profile.disk ? json(profile.disk->wholeFreeGB) : json()}};
  // Only where it is so: the profiles of every other PC stay as they were
  // stored before Windows on Arm was told apart.
  if (profile.arm64)
    text["arm64"] = true;
  return text.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Profile> parseProfile(std::string_view text) {
  json stored = json::parse(text, nullptr, false);
  if (!stored.is_object())
    return std::nullopt;
  // A stored profile was read from a hardware object: read it back as one.
  json disks = json();
  if (auto disk = stored.find("disk"); disk != stored.end() && disk->is_number())
    disks = json::array({{{"Name", ""}, {"FreeGB", *disk}}});
  Profile profile = readProfile({{"OS", stored.value("os", json())},
                                 {"WindowsMajor", stored.value("win", json())},
                                 {"NativeX64", stored.value("x64", json())},
                                 {"Desktop", stored.value("desk", json())},
                                 {"DirectX", stored.value("dx", json())},
                                 {"CPU", stored.value("cpu", json())},
                                 {"GPU", stored.value("gpu", json())},
                                 {"RamGB", stored.value("ram", json())},
                                 {"Disks", disks}});
  // The architecture's own words are not stored, only what they said.
  if (auto arm64 = stored.find("arm64"); arm64 != stored.end() && *arm64 == true)
    profile.arm64 = true;
  return profile;
}
