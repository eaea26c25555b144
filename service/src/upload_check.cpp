#include "upload_check.h"

#include "header_text.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

using json = nlohmann::json;

bool has(const json &object, const char *name, bool (json::*is)() const) {
  auto member = object.find(name);
  return member != object.end() && ((*member).*is)();
}

bool isDiskList(const json &disks) {
  if (disks.is_null())
    return true;
  if (!disks.is_array())
    return false;
  for (const json &disk : disks)
    if (!disk.is_object() || !has(disk, "Name", &json::is_string) ||
        !has(disk, "FreeGB", &json::is_number))
      return false;
  return true;
}

} // namespace

bool isScanId(std::string_view id) {
  if (id.size() != 43)
    return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      return false;
  return true;
}

bool isJson(std::string_view contentType) {
  return equalFold(trimSpace(contentType.substr(0, contentType.find(';'))), "application/json");
}

bool isIdentity(std::string_view contentEncoding) {
  std::string_view encoding = trimSpace(contentEncoding);
  return encoding.empty() || equalFold(encoding, "identity");
}

bool isUploadDocument(const json &document) {
  if (!document.is_object() || !has(document, "scanId", &json::is_string) ||
      !isScanId(document["scanId"].get_ref<const std::string &>()) ||
      !has(document, "hardware", &json::is_object))
    return false;
  const json &hardware = document["hardware"];
  for (const char *text : {"Platform", "OS", "Arch", "CPU", "GPU", "DirectX"})
    if (!has(hardware, text, &json::is_string))
      return false;
  for (const char *truth : {"WindowsClient", "NativeX64", "Desktop"})
    if (!has(hardware, truth, &json::is_boolean))
      return false;
  return has(hardware, "RamGB", &json::is_number) &&
         has(hardware, "WindowsMajor", &json::is_number_integer) && hardware.contains("Disks") &&
         isDiskList(hardware["Disks"]);
}
