// A scan's hardware as the engine judges it: read once from an upload's
// hardware object, or from the audience's stored profile of it, into one
// record. Every later step, the report and the audience figures alike,
// takes this record and never the JSON, so both judge the same PC.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What kind of PC a scan came from: Windows names some laptop parts exactly
// as their desktop namesakes, and the scan's Desktop field tells them apart.
enum class Chassis { Unknown, Desktop, Laptop };

// The fixed disk with the most free space.
struct Disk {
  std::string drive;      // "C:", or "" when the scan names none
  double freeGB = 0;      // as the scan reports it
  double wholeFreeGB = 0; // as it is judged: whole GB, rounded down
};

struct Profile {
  // The inventory ran: Windows named itself. Without it only Direct3D,
  // probed apart, can be known.
  bool inventoryRead = false;
  std::string os;          // Windows' name for itself, as reported
  double WindowsMajor = 0; // 0: not reported; 11 for Windows 11
  bool NativeX64 = false;
  // Windows on Arm: not x64, and Windows names an Arm architecture or the
  // processor is an Arm design. Such a PC runs x64 programs through
  // Windows' emulation; it has no 64-bit Windows to install.
  bool arm64 = false;
  Chassis chassis = Chassis::Unknown;          // unknown unless the inventory ran and said
  std::string DirectX;                         // "11.0+" when a Direct3D 11 device was found
  std::string cpuText, gpuText;                // the names as Windows joined them
  std::vector<std::string> cpuNames, gpuNames; // normalized, at most namesLookedAtPerPart
  // Memory as Windows reports it, and as it is judged: the whole GB
  // installed, never less than what is usable (16 GB reads as 15.7).
  double usableGB = 0, installedGB = 0;
  std::optional<Disk> disk; // none when the scan names no disk
};

// `hardware` is an upload's hardware object; a field of the wrong type
// reads as absent.
Profile readProfile(const nlohmann::json &hardware);

// The profile as the audience rollup stores it: compact JSON of what the
// engine judges, no more (names normalized, memory and free space in whole
// GB, Windows' name without "Microsoft " and cut), and back. A stored text
// of no known shape reads as none.
std::string profileText(const Profile &profile);
std::optional<Profile> parseProfile(std::string_view text);
