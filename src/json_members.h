// The JSON members of the records, shared by the writer and the reader so
// that both take the same names in the same order.
#pragma once

#include "checker.h"

#include <concepts>
#include <type_traits>

using DiskList = std::optional<std::vector<Disk>>;

// Visits each JSON member of a record in field order, as (name, field). The
// writer and the reader both take the members from here; Language has none.
template <class S, class Visit>
requires std::same_as<std::remove_const_t<S>, Scan>
void forEachMember(S &record, Visit &&visit) {
  visit("Platform", record.Platform);
  visit("OS", record.OS);
  visit("Arch", record.Arch);
  visit("CPU", record.CPU);
  visit("GPU", record.GPU);
  visit("DirectX", record.DirectX);
  visit("RamGB", record.RamGB);
  visit("Disks", record.Disks);
  visit("WindowsMajor", record.WindowsMajor);
  visit("WindowsClient", record.WindowsClient);
  visit("NativeX64", record.NativeX64);
  visit("Desktop", record.Desktop);
}

template <class D, class Visit>
requires std::same_as<std::remove_const_t<D>, Disk>
void forEachMember(D &disk, Visit &&visit) {
  visit("Name", disk.Name);
  visit("FreeGB", disk.FreeGB);
}
