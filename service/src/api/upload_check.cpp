#include "upload_check.h"

#include "header_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

bool has(const json &object, const char *name, bool (json::*is)() const) {
  auto member = object.find(name);
  return member != object.end() && ((*member).*is)();
}

// A number a double holds as a real value: JSON has no infinity, but a
// parser turns 1e400 into one.
bool isFinite(const json &number) {
  return number.is_number() && std::isfinite(number.get<double>());
}

// An amount the checker measured (memory, free space): finite, and not
// below zero.
bool isCount(const json &number) { return isFinite(number) && number.get<double>() >= 0; }

bool isDiskList(const json &disks) {
  if (disks.is_null())
    return true;
  if (!disks.is_array())
    return false;
  for (const json &disk : disks)
    if (!disk.is_object() || !has(disk, "Name", &json::is_string) ||
        !has(disk, "FreeGB", &json::is_number) || !isCount(disk["FreeGB"]))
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
  // A number past the int64 range parses as unsigned: refused before any
  // conversion could overflow.
  const json &windows = hardware.value("WindowsMajor", json());
  bool windowsFits =
      windows.is_number_integer() &&
      (windows.is_number_unsigned()
           ? windows.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
           : windows.get<std::int64_t>() >= 0);
  return has(hardware, "RamGB", &json::is_number) && isCount(hardware["RamGB"]) && windowsFits &&
         hardware.contains("Disks") && isDiskList(hardware["Disks"]);
}

namespace {

// nlohmann/json's own document builder, refusing a member name given twice
// in one object.
class UniqueMembers {
public:
  explicit UniqueMembers(json &document) : dom_(document, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const std::string &text) {
    return dom_.number_float(value, text);
  }
  bool string(std::string &value) { return dom_.string(value); }
  bool binary(json::binary_t &value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    names_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(std::string &name) {
    if (!names_.back().insert(name).second) {
      twice_ = true;
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    names_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

  bool twice() const { return twice_; }

private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<std::set<std::string>> names_;
  bool twice_ = false;
};

} // namespace

Result<json> readUploadDocument(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF"))
    return fail("the upload must not start with a byte order mark");
  json document;
  UniqueMembers sax(document);
  bool parsed = json::sax_parse(body, &sax, json::input_format_t::json, true);
  if (sax.twice())
    return fail("a member of the upload is given twice");
  if (!parsed || !isUploadDocument(document))
    return fail("not an upload document");
  return document;
}
