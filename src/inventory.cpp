/*
 * Collects the machine's hardware facts by running a PowerShell script and probing Direct3D, then
 * merges both into one Scan. The script travels as a single argument full of spaces, newlines and
 * quotation marks, so it reaches PowerShell intact only through quoteArgument. Its JSON output
 * goes through two readers, one for the Scan and one for the locale. A failed step leaves its
 * fields at their defaults, and selfTestVerdict decides afterwards whether enough was found.
 */
#include "inventory.h"

#include "json.h"
#include "platform.h"
#include "text.h"

#include <system_error>
#include <thread>

// The keys must match the member names the JSON readers look for. Disks without a FreeSpace value
// are dropped; FreeGB counts units of 10^9 bytes, whereas RamGB divides by 2^30.
const std::string_view inventoryScript =
    "[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false)\n"
    "$os=Get-CimInstance Win32_OperatingSystem\n"
    "$processors=@(Get-CimInstance Win32_Processor)\n"
    "$cpu=@($processors | ForEach-Object {$_.Name})\n"
    "$computer=Get-CimInstance Win32_ComputerSystem\n"
    "$gpu=@(Get-CimInstance Win32_VideoController | ForEach-Object {$_.Name})\n"
    "$ram=(Get-CimInstance Win32_PhysicalMemory | Measure-Object Capacity -Sum).Sum\n"
    "$disks=@(Get-CimInstance Win32_LogicalDisk -Filter \"DriveType=3\" | ForEach-Object "
    "{if ($null -ne $_.FreeSpace) {@{Name=$_.DeviceID;FreeGB=$_.FreeSpace/1e9}}})\n"
    "@{Locale=(Get-UICulture).Name;WindowsMajor=([version]$os.Version).Major;"
    "WindowsClient=($os.ProductType -eq 1);NativeX64=($processors[0].Architecture -eq 9);"
    "Desktop=($computer.PCSystemType -in 1,3);OS=$os.Caption;Arch=$os.OSArchitecture;"
    "CPU=($cpu -join ', ');GPU=($gpu -join ', ');RamGB=($ram/1GB);Disks=$disks} | "
    "ConvertTo-Json -Depth 4 -Compress";

std::vector<std::string> inventoryArguments() {
  return {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(inventoryScript)};
}

std::optional<std::string> powershellPath(std::string_view systemRoot) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // The separator is required: "C:\Windows" passes, but "C:Windows" is refused because it depends
  // on the drive's current directory.
  bool driveAbsolute = systemRoot.size() >= 3 && systemRoot[1] == ':' && separator(systemRoot[2]);
  bool uncAbsolute = systemRoot.size() >= 3 && separator(systemRoot[0]) && separator(systemRoot[1]);
  if (!driveAbsolute && !uncAbsolute)
    return std::nullopt;
  while (separator(systemRoot.back()))
    systemRoot.remove_suffix(1);
  std::string path(systemRoot);
  for (std::string_view part : {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"})
    path = joinPath(path, part);
  return path;
}

void readInventory(std::string_view bytes, Scan &record) {
  (void)readScan(bytes, record);
  // Scan's Language is no JSON member, so the same bytes are read again for Locale; without one,
  // Language ends up empty.
  LocaleRecord locale;
  (void)readLocale(bytes, locale);
  record.Language = locale.Locale;
}

std::string quoteArgument(std::string_view argument) {
  // An empty argument still needs quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
  // Length of the current run of backslashes, held back until the next character shows whether to
  // double them: a\"b is written as "a\\\"b".
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quotation mark follows them.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string commandLine(std::string_view program, const std::vector<std::string> &arguments) {
  // The program name is parsed without escapes: quotes alone suffice.
  bool quoted = program.find_first_of(" \t") != std::string_view::npos;
  std::string line;
  if (quoted)
    line += '"';
  line += program;
  if (quoted)
    line += '"';
  for (const std::string &argument : arguments) {
    line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

Err output(const std::string &program, const std::vector<std::string> &arguments,
           std::string &bytes, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  return runProcess(program, commandLine(program, arguments), deadline, bytes);
}

void applyDirect3D(const std::optional<DeviceAnswer> &answer, Scan &record) {
  // A negative status is a failed HRESULT, whose level must not count.
  if (answer && answer->status >= 0 && answer->obtainedLevel >= featureLevel11_0)
    record.DirectX = "11.0+";
}

Scan scan() {
  Scan record;
  // The Direct3D probe costs about as much as PowerShell takes to start, so
  // it runs beside the child; without a thread it runs after it.
  std::optional<DeviceAnswer> device;
  std::thread probe;
  try {
    // The thread writes device, so it must not be read before the join. If the thread cannot
    // start, probe stays unjoinable and the call is made directly below.
    probe = std::thread([&device] { device = createDirect3DDevice(); });
  } catch (const std::system_error &) {
  }
  if (auto path = powershellPath(environment("SystemRoot").value_or(""))) {
    std::string bytes;
    if (succeeded(output(*path, inventoryArguments(), bytes)))
      readInventory(bytes, record);
  }
  if (probe.joinable())
    probe.join();
  else
    device = createDirect3DDevice();
  applyDirect3D(device, record);
  return record;
}

// Requires an OS name plus at least one of CPU, GPU or a positive RamGB.
Err selfTestVerdict(const Scan &record) {
  if (record.OS.empty() || (record.CPU.empty() && record.GPU.empty() && record.RamGB <= 0))
    return Error{"hardware scan failed"};
  return {};
}
