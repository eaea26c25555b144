// The upload document's writer, written by hand: its bytes are a file format
// (the saved scan and the request body are the same bytes) whose escaping
// and number forms no JSON library emits.
#include "json.h"

#include "json_members.h"
#include "text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

void writeString(std::string &out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8Length(text, i);
      std::string_view sequence = text.substr(i, length);
      // Zero means the byte starts no valid sequence. That one byte becomes U+FFFD and the scan
      // resumes right after it, so two stray 0xFF bytes give two replacements.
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
  // from_chars accepts a minus sign but no plus, so "e+" is skipped whole while "e-07" is read
  // from its minus, giving -7.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  double magnitude = std::fabs(value);
  // Zero is below 1e-6 too, but is kept out of the exponent form and ends up as 0 or -0.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // to_chars pads the exponent to two digits ("1e-07"); the format has none.
    out += text.substr(0, e + 2);
    out += std::to_string(std::abs(exponent));
    return {};
  }
  if (text.front() == '-')
    out += '-';
  // The significant digits without sign or point; the plain form puts the point back by the
  // exponent.
  std::string digits;
  for (char c : text.substr(0, e))
    if (isDigit(c))
      digits += c;
  int whole = exponent + 1; // digits before the decimal point
  // 0.00025 is "2.5e-04": whole is -3, so three zeros go between "0." and "25". 1500 is "1.5e+03":
  // whole is 4 and "15" is padded to "1500". 1234.5 has whole 4 and five digits, so the point
  // falls inside them.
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

// Needs a non-empty `out` whose last byte is the open brace or the end of the previous value; that
// byte alone decides whether a comma is due.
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
// Declared ahead because writeObject calls it for a record's disk list, and it calls writeObject
// for each disk.
Err writeValue(std::string &out, const DiskList &disks);

template <class Record> Err writeObject(std::string &out, const Record &record) {
  Err error;
  out += '{';
  // The visit cannot be stopped early, so after a failure the later values are skipped and the
  // first error is kept. The text is then incomplete and must be dropped.
  forEachMember(record, [&](std::string_view name, const auto &field) {
    writeMember(out, name);
    if (!error)
      error = writeValue(out, field);
  });
  out += '}';
  return error;
}

Err writeValue(std::string &out, const DiskList &disks) {
  // An absent list is written as null, an empty one as [].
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

// Builds the text in a local string and moves it to `bytes` only once everything has been written,
// so no partial document is handed over.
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
