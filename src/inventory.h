// The hardware probe: the inventory child with its command line, reading
// its output, the Direct3D answer, and the self-test's judgement.
#pragma once

#include "checker.h"
#include "platform.h"

#include <chrono>

constexpr std::chrono::milliseconds inventoryTimeout{45000};

// The inventory script handed to PowerShell as one argument.
extern const std::string_view inventoryScript;

// PowerShell's arguments, the script last.
std::vector<std::string> inventoryArguments();

// PowerShell's path under `systemRoot`; none when `systemRoot` is empty or
// not an absolute path, so that nothing is ever looked up relative to the
// current directory.
std::optional<std::string> powershellPath(std::string_view systemRoot);

// Fills `record` and its Language from the inventory's output; read errors are
// not reported, whatever could be read stays.
void readInventory(std::string_view bytes, Scan &record);

// One argument quoted so that the usual Windows command-line parsing gives it
// back unchanged.
std::string quoteArgument(std::string_view argument);

// The whole command line: the program, then each argument quoted.
std::string commandLine(std::string_view program, const std::vector<std::string> &arguments);

// Runs `program` with `arguments` and collects its standard output.
// Success only when the child started, ended before the deadline and exited
// with code 0; otherwise an error and `bytes` must not be looked at. At the
// deadline the child and every process it started are killed.
Err output(const std::string &program, const std::vector<std::string> &arguments,
           std::string &bytes, std::chrono::milliseconds timeout = inventoryTimeout);

// Sets DirectX to "11.0+" when the answer shows the level reached; no
// answer (no Direct3D runtime) or a lower level leaves it as it is.
void applyDirect3D(const std::optional<DeviceAnswer> &answer, Scan &record);

// Fills the record from the machine: the inventory child and, beside it,
// the Direct3D probe. Never fails.
Scan scan();

// The self-test's judgement of a scan.
Err selfTestVerdict(const Scan &record);
