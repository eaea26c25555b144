/*
 * Brings raw processor and adapter names into one comparable form and tests them against patterns.
 * Splitting a joined list normalizes each piece on the way, and the adapter tests run a name
 * through fixed, case-blind pattern lists that are compiled once and kept for later calls.
 */
#include "names.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only the text is lowered, so the prefix must already be in lower case. The cast matters because
// tolower is undefined for negative char values.
bool startsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  return true;
}

// The length of the trademark mark `text` starts with; 0 when none.
std::size_t markAt(std::string_view text) {
  for (std::string_view mark : {"(r)", "(tm)", "(c)", "\xC2\xAE", "\xE2\x84\xA2"})
    if (startsWithFold(text, mark))
      return mark.size();
  return 0;
}

// RE2 objects cannot be copied, so the vector holds them through pointers.
std::vector<std::unique_ptr<RE2>> compileAll(std::initializer_list<const char *> patterns) {
  RE2::Options options;
  options.set_case_sensitive(false);
  std::vector<std::unique_ptr<RE2>> compiled;
  for (const char *pattern : patterns)
    compiled.push_back(std::make_unique<RE2>(pattern, options));
  return compiled;
}

} // namespace

bool matchesAny(const std::vector<std::unique_ptr<RE2>> &patterns, std::string_view name) {
  // PartialMatch is unanchored: a pattern that must match at the start needs its own ^. An empty
  // list matches nothing.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const auto &pattern) { return RE2::PartialMatch(name, *pattern); });
}

// White space is left as it was: "Core(TM)  i7" keeps both its spaces.
std::string dropMarks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t mark = markAt(text.substr(i))) {
      i += mark;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string normalizeName(std::string_view name) {
  std::string out;
  // A few bytes past the cut, so that the cut sees whole characters.
  for (std::size_t i = 0; i < name.size() && out.size() < matchedNameBytes + 4;) {
    if (std::size_t mark = markAt(name.substr(i))) {
      i += mark;
      continue;
    }
    if (isSpace(name[i])) {
      // Leading space is dropped, and a run adds one space only. Since marks vanish without a
      // trace, "Core (TM) i7" also becomes "Core i7".
      if (!out.empty() && out.back() != ' ')
        out += ' ';
      ++i;
      continue;
    }
    out += name[i++];
  }
  out = cutUtf8(out, matchedNameBytes);
  // Trimming comes after the cut, which may itself leave a space at the end.
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

std::vector<std::string> splitNames(std::string_view text, std::size_t most) {
  std::vector<std::string> names;
  while (!text.empty() && names.size() < most) {
    // A comma without a space after it stays inside the name. Empty pieces do not count towards
    // the limit, so "A, , B" yields two names.
    std::size_t comma = text.find(", ");
    std::string name = normalizeName(text.substr(0, comma));
    if (!name.empty())
      names.push_back(std::move(name));
    text = comma == std::string_view::npos ? "" : text.substr(comma + 2);
  }
  return names;
}

std::string joinNames(const std::vector<std::string> &names) {
  std::string joined;
  // The separator depends on what is already joined, so an empty first name would leave no trace.
  for (const std::string &name : names)
    joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

bool isBasicAdapter(std::string_view name) {
  // The anchor keeps out names that merely contain these words further on.
  static const auto pattern = compileAll({"^Microsoft Basic (Display|Render)"});
  return matchesAny(pattern, name);
}

bool rendersNothing(std::string_view name) {
  static const auto patterns =
      compileAll({"Remote Display Adapter", "Remote Desktop", "Hyper-V Video", "Virtual Display",
                  "Virtual Monitor", "Indirect Display", "IddSampleDriver", "spacedesk",
                  "DisplayLink", "Mirage Driver", "Mirror Driver"});
  // These patterns may match anywhere, so words before or after them do not matter.
  return isBasicAdapter(name) || matchesAny(patterns, name);
}

std::string cutUtf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes)
    return std::string(text);
  std::size_t end = bytes;
  // text[end] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so the end moves back to that character's lead byte: "aé" cut to 2 bytes gives "a".
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}
