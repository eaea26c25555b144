// The upload document's writer and the reader of the inventory and the
// service's answer.
//
// The writer is written by hand: its bytes are a file format (the saved
// scan and the request body are the same bytes) whose escaping and number
// forms no JSON library emits. The reader is nlohmann/json's SAX parser
// under our reading rules.
#include "json.h"

#include "text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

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
