// pc-check: the portable part. Standard C++ only: no Windows header here.
#include "main.h"

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

Error wrapError(std::string_view format, const Error &cause) {
  Error error{std::string(format), std::make_shared<const Error>(cause)};
  if (auto at = error.text.find("%w"); at != std::string::npos)
    error.text.replace(at, 2, cause.text);
  return error;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    c = lowerASCII(c);
  return lower;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerASCII(a[i]) != lowerASCII(b[i]))
      return false;
  return true;
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != pathSeparator && path.back() != '/')
    path += pathSeparator;
  return path + std::string(name);
}

} // namespace

// ---- JSON members -----------------------------------------------------------

namespace {

using DiskList = std::optional<std::vector<Disk>>;

// Visits each JSON member of a record in field order, as (name, field). The
// writer and the reader both take the members from here; Language has none.
template <class S, class Visit>
requires std::same_as<std::remove_const_t<S>, Scan>
void forEachMember(S &scan, Visit &&visit) {
  visit("Platform", scan.Platform);
  visit("OS", scan.OS);
  visit("Arch", scan.Arch);
  visit("CPU", scan.CPU);
  visit("GPU", scan.GPU);
  visit("DirectX", scan.DirectX);
  visit("RamGB", scan.RamGB);
  visit("Disks", scan.Disks);
  visit("WindowsMajor", scan.WindowsMajor);
  visit("WindowsClient", scan.WindowsClient);
  visit("NativeX64", scan.NativeX64);
  visit("Desktop", scan.Desktop);
}

template <class D, class Visit>
requires std::same_as<std::remove_const_t<D>, Disk>
void forEachMember(D &disk, Visit &&visit) {
  visit("Name", disk.Name);
  visit("FreeGB", disk.FreeGB);
}

} // namespace

// ---- JSON writing ---------------------------------------------------------

namespace {

// Length of the valid UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF)
    return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

void writeString(std::string &out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8Length(text, i);
      std::string_view sequence = text.substr(i, length);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        i += 1;
        continue;
      }
      if (sequence == "\xE2\x80\xA8")
        out += "\\u2028";
      else if (sequence == "\xE2\x80\xA9")
        out += "\\u2029";
      else
        out += sequence;
      i += length;
      continue;
    }
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    case '<': out += "\\u003c"; break;
    case '>': out += "\\u003e"; break;
    case '&': out += "\\u0026"; break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
      } else {
        out += char(c);
      }
    }
    ++i;
  }
  out += '"';
}

// Shortest text that reads back as the same double; exponent form only for
// very small or very large magnitudes.
Err writeFloat(std::string &out, double value) {
  if (std::isnan(value))
    return Error{"json: unsupported value: NaN"};
  if (std::isinf(value))
    return Error{value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"};
  // The shortest digits, always in exponent form: "-d.ddde+XX".
  std::array<char, 64> buffer;
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                               std::chars_format::scientific);
  std::string_view text(buffer.data(), written.ptr - buffer.data());
  std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // to_chars pads the exponent to two digits ("1e-07"); the format has none.
    out += text.substr(0, e + 2);
    out += std::to_string(std::abs(exponent));
    return {};
  }
  if (text.front() == '-')
    out += '-';
  std::string digits;
  for (char c : text.substr(0, e))
    if (isDigit(c))
      digits += c;
  int whole = exponent + 1; // digits before the decimal point
  if (whole <= 0) {
    out += "0.";
    out.append(std::size_t(-whole), '0');
    out += digits;
  } else if (std::size_t(whole) >= digits.size()) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
  return {};
}

void writeMember(std::string &out, std::string_view name) {
  if (out.back() != '{')
    out += ',';
  writeString(out, name);
  out += ':';
}

Err writeValue(std::string &out, const std::string &text) {
  writeString(out, text);
  return {};
}
Err writeValue(std::string &out, double number) { return writeFloat(out, number); }
Err writeValue(std::string &out, std::int64_t integer) {
  out += std::to_string(integer);
  return {};
}
Err writeValue(std::string &out, bool truth) {
  out += truth ? "true" : "false";
  return {};
}
Err writeValue(std::string &out, const DiskList &disks);

template <class Record> Err writeObject(std::string &out, const Record &record) {
  Err error;
  out += '{';
  forEachMember(record, [&](std::string_view name, const auto &field) {
    writeMember(out, name);
    if (!error)
      error = writeValue(out, field);
  });
  out += '}';
  return error;
}

Err writeValue(std::string &out, const DiskList &disks) {
  if (!disks) {
    out += "null";
    return {};
  }
  out += '[';
  for (const Disk &disk : *disks) {
    if (out.back() != '[')
      out += ',';
    if (auto error = writeObject(out, disk))
      return error;
  }
  out += ']';
  return {};
}

} // namespace

Err writeUpload(const Upload &upload, std::string &bytes) {
  std::string out = "{";
  writeMember(out, "scanId");
  writeString(out, upload.ScanID);
  writeMember(out, "hardware");
  if (auto error = writeObject(out, upload.Hardware))
    return error;
  out += '}';
  bytes = std::move(out);
  return {};
}

// ---- JSON reading ---------------------------------------------------------

namespace {

using Target = std::variant<std::string *, double *, std::int64_t *, bool *, DiskList *>;

struct Field {
  std::string_view name;
  Target target;
};

template <class Record> std::vector<Field> fields(Record &record) {
  std::vector<Field> list;
  forEachMember(record, [&](std::string_view name, auto &field) {
    list.push_back({name, &field});
  });
  return list;
}

struct Null {};
struct NegativeZero {}; // "-0", which nlohmann reads as the integer 0
struct OutOfRange {};   // a number no double holds: no field takes it
using Scalar = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string,
                            NegativeZero, OutOfRange>;

// What the lexical pass learned of the number tokens, by their position
// among all number tokens of the input; the others are plain.
using NumberNotes = std::map<std::size_t, Scalar>;

int hexValue(char c) {
  if (isDigit(c))
    return c - '0';
  c = lowerASCII(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The code unit of a "\uXXXX" escape at text[at], or -1.
int escapedUnit(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "\\u" || at + 6 > text.size())
    return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0)
      return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// True for a whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool wellFormedNumber(std::string_view token) {
  auto digits = [&] {
    std::size_t count = 0;
    while (count < token.size() && isDigit(token[count]))
      ++count;
    token.remove_prefix(count);
    return count;
  };
  if (token.starts_with('-'))
    token.remove_prefix(1);
  bool leadingZero = token.starts_with('0');
  if (std::size_t count = digits(); count == 0 || (leadingZero && count > 1))
    return false;
  if (token.starts_with('.')) {
    token.remove_prefix(1);
    if (digits() == 0)
      return false;
  }
  if (token.starts_with('e') || token.starts_with('E')) {
    token.remove_prefix(1);
    if (token.starts_with('+') || token.starts_with('-'))
      token.remove_prefix(1);
    if (digits() == 0)
      return false;
  }
  return token.empty();
}

// Rewrites what nlohmann would stop at although the reading rules go on:
// each byte that does not start a valid UTF-8 sequence becomes U+FFFD (as
// the writer counts them), an escaped surrogate without its partner becomes
// \ufffd, and a number too large for a double becomes 0, noted so that no
// field takes it. Anything else, malformed JSON included, is left as it is.
std::string repairJson(std::string_view json, NumberNotes &notes) {
  std::string out;
  out.reserve(json.size());
  std::size_t numbers = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size();) {
    char c = json[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t length = utf8Length(json, i);
      out += length ? json.substr(i, length) : "\xEF\xBF\xBD";
      i += length ? length : 1;
    } else if (inString && c == '\\') {
      int unit = escapedUnit(json, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int next = escapedUnit(json, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out += json.substr(i, 12);
          i += 12;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      out += json.substr(i, 2);
      i += 2;
    } else if (c == '"') {
      inString = !inString;
      out += c;
      ++i;
    } else if (!inString && (c == '-' || isDigit(c))) {
      std::size_t end = json.find_first_not_of("+-.0123456789eE", i);
      std::string token(json.substr(i, end - i));
      i += token.size();
      if (!wellFormedNumber(token)) {
        // nlohmann stops here.
      } else if (std::isinf(std::strtod(token.c_str(), nullptr))) {
        notes[numbers] = OutOfRange{};
        token = "0";
      } else if (token == "-0") {
        notes[numbers] = NegativeZero{};
      }
      ++numbers;
      out += token;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Stores a scalar JSON value in its field; false when the types do not fit.
bool assign(const Target &target, const Scalar &value) {
  if (std::holds_alternative<Null>(value)) {
    if (auto disks = std::get_if<DiskList *>(&target))
      (*disks)->reset();
    return true;
  }
  if (auto text = std::get_if<std::string *>(&target)) {
    if (auto v = std::get_if<std::string>(&value))
      return **text = *v, true;
    return false;
  }
  if (std::holds_alternative<OutOfRange>(value))
    return false;
  if (std::holds_alternative<NegativeZero>(value)) {
    if (auto number = std::get_if<double *>(&target))
      return **number = -0.0, true;
    if (auto integer = std::get_if<std::int64_t *>(&target))
      return **integer = 0, true;
    return false;
  }
  if (auto number = std::get_if<double *>(&target)) {
    if (auto v = std::get_if<double>(&value))
      return **number = *v, true;
    if (auto v = std::get_if<std::int64_t>(&value))
      return **number = double(*v), true;
    if (auto v = std::get_if<std::uint64_t>(&value))
      return **number = double(*v), true;
    return false;
  }
  if (auto integer = std::get_if<std::int64_t *>(&target)) {
    if (auto v = std::get_if<std::int64_t>(&value))
      return **integer = *v, true;
    auto v = std::get_if<std::uint64_t>(&value);
    if (v && *v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return **integer = std::int64_t(*v), true;
    return false;
  }
  if (auto truth = std::get_if<bool *>(&target)) {
    if (auto v = std::get_if<bool>(&value))
      return **truth = *v, true;
    return false;
  }
  return false; // a scalar for the disk list
}

// Fills records from nlohmann's SAX events, following the reading rules:
// names matched without regard to case, unknown members skipped, a value of
// the wrong type noted and skipped.
class RecordReader {
public:
  RecordReader(std::vector<Field> root, const NumberNotes &notes)
      : root_(std::move(root)), notes_(notes) {}

  bool mismatch = false;

  using json = nlohmann::json;
  bool null() { return scalar(Null{}); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(json::number_integer_t value) { return number(std::int64_t(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return number(std::uint64_t(value)); }
  bool number_float(json::number_float_t value, const json::string_t &) { return number(value); }
  bool string(json::string_t &value) { return scalar(std::move(value)); }
  bool binary(json::binary_t &) { return scalar(Null{}); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t &name) {
    Frame &frame = stack_.back();
    frame.pending = -1;
    for (std::size_t i = 0; i < frame.fields.size(); ++i)
      if (equalFoldASCII(frame.fields[i].name, name))
        frame.pending = int(i);
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
    return false;
  }

private:
  enum class Kind { Object, Disks, Skip };
  struct Frame {
    Kind kind;
    std::vector<Field> fields;          // Object: the record's fields
    std::vector<Disk> *disks = nullptr; // Disks: the list being filled
    int pending = -1;                   // Object: the field the last key named
  };

  bool number(Scalar value) {
    if (auto note = notes_.find(numbers_++); note != notes_.end())
      value = note->second;
    return scalar(value);
  }

  bool scalar(const Scalar &value) {
    if (stack_.empty()) {
      mismatch |= !std::holds_alternative<Null>(value);
      return true;
    }
    Frame &frame = stack_.back();
    switch (frame.kind) {
    case Kind::Skip: break;
    case Kind::Disks:
      frame.disks->emplace_back();
      mismatch |= !std::holds_alternative<Null>(value);
      break;
    case Kind::Object:
      if (int field = std::exchange(frame.pending, -1); field >= 0)
        mismatch |= !assign(frame.fields[field].target, value);
      break;
    }
    return true;
  }

  bool open(bool array) {
    Frame next{Kind::Skip, {}};
    if (stack_.empty()) {
      if (array)
        mismatch = true;
      else
        next = Frame{Kind::Object, root_};
    } else if (Frame &frame = stack_.back(); frame.kind == Kind::Disks) {
      Disk &disk = frame.disks->emplace_back();
      if (array)
        mismatch = true;
      else
        next = Frame{Kind::Object, fields(disk)};
    } else if (frame.kind == Kind::Object) {
      if (int field = std::exchange(frame.pending, -1); field >= 0) {
        auto disks = std::get_if<DiskList *>(&frame.fields[field].target);
        if (disks && array) {
          **disks = std::vector<Disk>{};
          next = Frame{Kind::Disks, {}, &***disks};
        } else {
          mismatch = true;
        }
      }
    }
    stack_.push_back(std::move(next));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Field> root_;
  const NumberNotes &notes_;
  std::size_t numbers_ = 0; // number tokens seen so far
  std::vector<Frame> stack_;
};

Err readRecord(std::string_view input, std::vector<Field> fields, bool strict) {
  NumberNotes notes;
  std::string json = repairJson(input, notes);
  RecordReader reader(std::move(fields), notes);
  if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader,
                                 nlohmann::json::input_format_t::json, strict))
    return Error{"invalid JSON"};
  if (reader.mismatch)
    return Error{"a JSON member does not fit its field"};
  return {};
}

} // namespace

Err readScan(std::string_view json, Scan &scan) { return readRecord(json, fields(scan), true); }

Err readLocale(std::string_view json, LocaleRecord &locale) {
  return readRecord(json, {{"Locale", &locale.Locale}}, true);
}

Err readAnswer(std::string_view json, Answer &answer) {
  return readRecord(json, {{"State", &answer.State}}, false);
}

// ---- Hardware probe -------------------------------------------------------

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

void readInventory(std::string_view bytes, Scan &scan) {
  (void)readScan(bytes, scan);
  LocaleRecord locale;
  (void)readLocale(bytes, locale);
  scan.Language = locale.Locale;
}

std::string quoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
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

void applyDirect3D(const std::optional<DeviceAnswer> &answer, Scan &scan) {
  if (answer && answer->status >= 0 && answer->obtainedLevel >= featureLevel11_0)
    scan.DirectX = "11.0+";
}

Scan scan() {
  Scan record;
  // The Direct3D probe costs about as much as PowerShell takes to start, so
  // it runs beside the child; without a thread it runs after it.
  std::optional<DeviceAnswer> device;
  std::thread probe;
  try {
    probe = std::thread([&device] { device = createDirect3DDevice(); });
  } catch (const std::system_error &) {
  }
  if (auto path = powershellPath(environment("SystemRoot").value_or(""))) {
    std::string bytes;
    if (!output(*path, inventoryArguments(), bytes))
      readInventory(bytes, record);
  }
  if (probe.joinable())
    probe.join();
  else
    device = createDirect3DDevice();
  applyDirect3D(device, record);
  return record;
}

// ---- Run control ----------------------------------------------------------

Err selfTestVerdict(const Scan &scan) {
  if (scan.OS.empty() || (scan.CPU.empty() && scan.GPU.empty() && scan.RamGB <= 0))
    return Error{"hardware scan failed"};
  return {};
}

bool selfTestSelected(const std::vector<std::string> &arguments) {
  return arguments.size() > 1 && arguments[1] == "--self-test";
}

Err run() {
  Scan record = scan();
  if (selfTestSelected(arguments()))
    return selfTestVerdict(record);
  auto localAppData = environment("LocalAppData");
  if (!localAppData || localAppData->empty())
    return Error{"%LocalAppData% is not defined"};
  HttpClient client = newHttpClient();
  return handoff(joinPath(*localAppData, "TamVexChecker"), client,
                 std::string(serviceOrigin) + std::string(uploadPath), openPage, std::move(record));
}

// ---- Scan file ------------------------------------------------------------

namespace {

constexpr int temporaryNameAttempts = 10000;

Err createTemporary(const std::string &directory, File &file, std::string &path) {
  for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
    std::array<std::uint8_t, 4> random;
    if (auto error = randomBytes(random))
      return error;
    std::uint32_t number = std::uint32_t(random[0]) | std::uint32_t(random[1]) << 8 |
                           std::uint32_t(random[2]) << 16 | std::uint32_t(random[3]) << 24;
    path = joinPath(directory, ".scan-" + std::to_string(number) + ".tmp");
    bool nameTaken = false;
    if (auto error = createNewFile(path, file, nameTaken); error && !nameTaken)
      return error;
    if (!nameTaken)
      return {};
  }
  return Error{"could not create a temporary file in " + directory + ": every name is taken"};
}

} // namespace

Err saveScan(const std::string &directory, std::string_view bytes) {
  if (auto error = makeDirectories(directory))
    return error;
  File file;
  std::string temporary;
  if (auto error = createTemporary(directory, file, temporary))
    return error;
  // After a successful rename the name is gone and this removal fails quietly.
  struct RemoveOnReturn {
    const std::string &path;
    ~RemoveOnReturn() { removeFile(path); }
  } removeTemporary{temporary};
  // Flushed before the rename, so that after a power cut the file is the
  // old one or the new one, never empty or torn.
  Err error = writeFile(file, bytes);
  if (!error)
    error = flushFile(file);
  if (error) {
    (void)closeFile(file);
    return error;
  }
  if (auto error = closeFile(file))
    return error;
  return replaceFile(temporary, joinPath(directory, "last-scan.json"));
}

// ---- Service client -------------------------------------------------------

Err parseHttpsUrl(std::string_view text, Url &url) {
  auto invalid = [&] { return Error{"invalid URL \"" + std::string(text) + "\""}; };
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return invalid();
  constexpr std::string_view scheme = "https://";
  if (text.size() < scheme.size() || !equalFoldASCII(text.substr(0, scheme.size()), scheme))
    return invalid();
  text.remove_prefix(scheme.size());
  std::size_t end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : text.substr(end);
  rest = rest.substr(0, rest.find('#'));
  if (authority.find('@') != std::string_view::npos)
    return invalid();
  Url parsed;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return invalid();
    parsed.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return invalid();
    port = after.empty() ? "" : after.substr(1);
  } else {
    std::size_t colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
  }
  if (parsed.host.empty())
    return invalid();
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || ptr != port.data() + port.size() || value == 0 || value > 65535)
      return invalid();
    parsed.port = std::uint16_t(value);
  }
  if (rest.empty() || rest.front() != '/')
    parsed.path = '/';
  parsed.path += rest;
  url = std::move(parsed);
  return {};
}

namespace {

// An IP address as 16 bytes; IPv4 in its IPv6-mapped form.
using IP = std::array<std::uint8_t, 16>;

std::optional<IP> parseIPv4(std::string_view text, IP ip = {}) {
  ip[10] = ip[11] = 0xFF;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.')
        return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    std::size_t digits = ptr - text.data();
    if (ec != std::errc{} || value > 255 || digits == 0 || (digits > 1 && text[0] == '0'))
      return std::nullopt;
    ip[12 + part] = std::uint8_t(value);
    text.remove_prefix(digits);
  }
  if (!text.empty())
    return std::nullopt;
  return ip;
}

std::optional<IP> parseIPv6(std::string_view text) {
  std::vector<std::uint16_t> head, tail;
  std::vector<std::uint16_t> *groups = &head;
  std::optional<IP> embedded;
  if (text.starts_with("::")) {
    groups = &tail;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    std::size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!(embedded = parseIPv4(group)))
        return std::nullopt;
      break;
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (ec != std::errc{} || ptr != group.data() + group.size() || group.size() > 4)
      return std::nullopt;
    groups->push_back(std::uint16_t(value));
    if (colon == std::string_view::npos)
      break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      if (groups == &tail)
        return std::nullopt;
      groups = &tail;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  std::size_t count = head.size() + tail.size() + (embedded ? 2 : 0);
  bool compressed = groups == &tail;
  if (count > 8 || (!compressed && count != 8) || (compressed && count == 8))
    return std::nullopt;
  IP ip{};
  for (std::size_t i = 0; i < head.size(); ++i) {
    ip[2 * i] = std::uint8_t(head[i] >> 8);
    ip[2 * i + 1] = std::uint8_t(head[i]);
  }
  std::size_t start = 16 - 2 * tail.size() - (embedded ? 4 : 0);
  for (std::size_t i = 0; i < tail.size(); ++i) {
    ip[start + 2 * i] = std::uint8_t(tail[i] >> 8);
    ip[start + 2 * i + 1] = std::uint8_t(tail[i]);
  }
  if (embedded)
    std::copy(embedded->begin() + 12, embedded->end(), ip.begin() + 12);
  return ip;
}

std::optional<IP> parseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos)
    return parseIPv6(text);
  return parseIPv4(text);
}

bool isIPv4(const IP &ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](auto b) { return b == 0; }) &&
         ip[10] == 0xFF && ip[11] == 0xFF;
}

bool isLoopback(std::string_view host) {
  auto ip = parseIP(host);
  if (!ip)
    return false;
  if (isIPv4(*ip))
    return (*ip)[12] == 127;
  IP one{};
  one[15] = 1;
  return *ip == one;
}

bool inRange(const IP &ip, std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  auto network = parseIP(cidr.substr(0, slash));
  unsigned bits = 0;
  std::string_view length = cidr.substr(slash + 1);
  auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
  if (!network || ec != std::errc{} || ptr != length.data() + length.size())
    return false;
  if (isIPv4(*network)) {
    if (bits > 32 || !isIPv4(ip))
      return false;
    bits += 96;
  } else if (bits > 128) {
    return false;
  }
  for (unsigned bit = 0; bit < bits; ++bit) {
    unsigned mask = 0x80u >> (bit % 8);
    if ((ip[bit / 8] & mask) != ((*network)[bit / 8] & mask))
      return false;
  }
  return true;
}

// Splits "host", "host:port" or "[v6]:port"; port 0 when none is given.
std::pair<std::string_view, std::uint16_t> splitHostPort(std::string_view entry) {
  std::string_view host = entry, port;
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    host = entry.substr(1, close == std::string_view::npos ? entry.npos : close - 1);
    if (close != std::string_view::npos && entry.substr(close + 1).starts_with(':'))
      port = entry.substr(close + 2);
  } else if (entry.find(':') == entry.rfind(':') && entry.find(':') != entry.npos) {
    host = entry.substr(0, entry.find(':'));
    port = entry.substr(entry.find(':') + 1);
  }
  unsigned value = 0;
  std::from_chars(port.data(), port.data() + port.size(), value);
  return {host, value <= 65535 ? std::uint16_t(value) : std::uint16_t(0)};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool exempt(std::string_view noProxy, const std::string &host, std::uint16_t port) {
  auto hostIP = parseIP(host);
  while (!noProxy.empty()) {
    std::size_t comma = noProxy.find(',');
    std::string entry = lowerASCII(trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? "" : noProxy.substr(comma + 1);
    if (entry.empty())
      continue;
    if (entry == "*")
      return true;
    if (entry.find('/') != std::string::npos) {
      if (hostIP && inRange(*hostIP, entry))
        return true;
      continue;
    }
    auto [name, entryPort] = splitHostPort(entry);
    if (entryPort != 0 && entryPort != port)
      continue;
    if (auto entryIP = parseIP(name)) {
      if (hostIP && *hostIP == *entryIP)
        return true;
      continue;
    }
    if (name.starts_with("*."))
      name.remove_prefix(1);
    if (name.starts_with('.')) { // subdomains only
      if (host.size() > name.size() && host.ends_with(name))
        return true;
      continue;
    }
    if (host == name || (host.size() > name.size() && host.ends_with(name) &&
                         host[host.size() - name.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      decoded += char(value);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

Err parseProxy(std::string_view text, Proxy &proxy) {
  auto invalid = [&] { return Error{"invalid proxy setting"}; };
  std::string_view scheme = "http";
  if (std::size_t at = text.find("://"); at != std::string_view::npos) {
    scheme = text.substr(0, at);
    text.remove_prefix(at + 3);
  }
  // A proxy reached over plain HTTP is the only kind the platform speaks.
  if (!equalFoldASCII(scheme, "http"))
    return Error{"unsupported proxy scheme \"" + std::string(scheme) + "\""};
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  Proxy parsed;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = userinfo.find(':');
    parsed.user = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      parsed.password = percentDecode(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  auto [host, port] = splitHostPort(authority);
  if (host.empty())
    return invalid();
  parsed.host = std::string(host);
  parsed.port = port != 0 ? port : 80;
  proxy = std::move(parsed);
  return {};
}

} // namespace

Err chooseProxy(std::optional<std::string> httpsProxy, std::optional<std::string> noProxy,
                std::string_view host, std::uint16_t port, std::optional<Proxy> &proxy) {
  proxy.reset();
  if (!httpsProxy || trim(*httpsProxy).empty())
    return {};
  std::string name = lowerASCII(host);
  if (name == "localhost" || isLoopback(name))
    return {};
  if (noProxy && exempt(*noProxy, name, port))
    return {};
  Proxy chosen;
  if (auto error = parseProxy(trim(*httpsProxy), chosen))
    return error;
  proxy = std::move(chosen);
  return {};
}

Verdict judgeAnswer(int status, std::string_view body) {
  Answer answer;
  bool readFailed = readAnswer(body.substr(0, answerLimitBytes), answer).has_value();
  if (status == 200 && !readFailed && answer.State == "stored")
    return Verdict::Stored;
  if (status < 500)
    return Verdict::Refused;
  return Verdict::Retry;
}

Err uploadScan(HttpClient &client, const std::string &endpoint, const std::string &bytes) {
  Url url;
  if (auto error = parseHttpsUrl(endpoint, url))
    return error;
  Error cause;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(retryPause);
    HttpRequest request{
        "POST",
        url,
        {{"Content-Type", "application/json"}, {"User-Agent", std::string(userAgent)}},
        bytes};
    HttpResponse response;
    if (auto error = send(client, request, answerLimitBytes, response)) {
      cause = *error; // no answer: try again
      continue;
    }
    Error refused{"upload unavailable (HTTP " + std::to_string(response.status) + ")"};
    switch (judgeAnswer(response.status, response.body)) {
    case Verdict::Stored: return {};
    case Verdict::Refused: return refused;
    case Verdict::Retry: cause = refused; break;
    }
  }
  return Error{"upload unavailable", std::make_shared<const Error>(cause)};
}

std::string reportURL(std::string_view language, std::string_view scanID) {
  // Only the first two characters decide, and no character outside ASCII
  // lower-cases to 'z' or 'h', so ASCII lower-casing gives the same answer
  // as full Unicode lower-casing.
  bool chinese =
      language.size() >= 2 && lowerASCII(language[0]) == 'z' && lowerASCII(language[1]) == 'h';
  return std::string(serviceOrigin) + (chinese ? "/zh" : "") +
         "/pc-check/report/#id=" + std::string(scanID);
}

// ---- Hand-off -------------------------------------------------------------

std::string encodeScanID(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    buffer = buffer << 8 | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += alphabet[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0)
    text += alphabet[(buffer << (6 - bits)) & 0x3F];
  return text;
}

Err handoff(const std::string &directory, HttpClient &client, const std::string &endpoint,
            ReportOpener openReport, Scan scan) {
  std::array<std::uint8_t, 32> random;
  if (auto error = randomBytes(random))
    return error;
  Upload upload{encodeScanID(random), std::move(scan)};
  std::string bytes;
  if (auto error = writeUpload(upload, bytes))
    return error;
  if (auto error = saveScan(directory, bytes))
    return wrapError("could not save the scan: %w", *error);
  if (auto error = uploadScan(client, endpoint, bytes))
    return error;
  return openReport(reportURL(upload.Hardware.Language, upload.ScanID));
}
