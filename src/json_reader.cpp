// The reader of the inventory and of the service's answer: nlohmann/json's
// SAX parser under our reading rules, after a lexical pass that mends what
// nlohmann would stop at.
#include "json.h"

#include "json_members.h"
#include "text.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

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

// What the lexical pass learned of the number tokens, keyed by a token's
// position among the number tokens of the input; the others are plain.
//
// The pairing rule: repairJson counts every number token outside strings,
// in input order, and RecordReader::number counts every number event
// nlohmann sends, which come one per token in the same order; so note n
// belongs to event n. A malformed token is counted too, but nlohmann stops
// there, so no event after it needs its note. Whoever changes either count
// (a token that is not a number event, or the reverse) changes both.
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
  std::size_t numbers = 0; // counted as RecordReader::number counts (NumberNotes)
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

  // The n-th number event takes the lexical pass's note n (NumberNotes).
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

Err readScan(std::string_view json, Scan &record) { return readRecord(json, fields(record), true); }

Err readLocale(std::string_view json, LocaleRecord &locale) {
  return readRecord(json, {{"Locale", &locale.Locale}}, true);
}

Err readAnswer(std::string_view json, Answer &answer) {
  return readRecord(json, {{"State", &answer.State}}, false);
}
