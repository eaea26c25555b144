/*
 * Reduces a processor's or adapter's name to the text that two spellings are compared by. The name
 * is lower-cased first, since every later test is against lower-case literals; it then passes
 * through dropMarks, has its tabs and line ends turned into spaces, and goes to a routine for its
 * kind of part, which filters the words and joins the rest with single spaces. The test for a
 * comma-split name's tail stands apart and only lower-cases its input.
 */
#include "catalogue.h"

#include "names.h"

#include <algorithm>

namespace {

void lowerAscii(std::string &text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    // Clamped to the length because find gives npos after the last space: npos + 1 would wrap to 0
    // and the loop would never end.
    std::size_t end = std::min(text.find(' ', at), text.size());
    if (std::string_view word = text.substr(at, end - at); !word.empty() && word != "\t")
      out.emplace_back(word);
    at = end + 1;
  }
  return out;
}

std::string joinWords(const std::vector<std::string> &list, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < list.size(); ++i)
    out += (out.empty() ? "" : " ") + list[i];
  return out;
}

bool endsWith(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

bool isCountWord(std::string_view word) {
  for (std::string_view count : {"dual", "triple", "quad", "six", "eight", "twelve", "sixteen"})
    if (word == count)
      return true;
  return false;
}

// "r7" and the like: the graphics an A-series name carries at its end.
bool isRadeonTier(std::string_view word) {
  return word.size() >= 2 && word[0] == 'r' &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string processorName(std::string text) {
  if (std::size_t at = text.find('@'); at != std::string::npos)
    text.erase(at);                                // the clock
  for (std::string_view tail : {" with ", " w/ "}) // the graphics beside the cores
    if (std::size_t at = text.find(tail); at != std::string::npos)
      text.erase(at);
  std::vector<std::string> kept;
  for (const std::string &word : words(text)) {
    if (word == "processor" || word == "cpu" || word == "apu" || endsWith(word, "-core") ||
        endsWith(word, "-cores"))
      continue;
    // "Quad Core Processor": "core" here counts, it does not name the line.
    if (word == "core" && !kept.empty() && isCountWord(kept.back())) {
      // The count was kept one word earlier, so it goes too: "athlon quad core processor" leaves
      // "athlon", while "core i5" keeps its "core".
      kept.pop_back();
      continue;
    }
    kept.push_back(word);
  }
  if (!kept.empty() && isRadeonTier(kept.back())) {
    // "radeon" goes only when a tier followed it: "a10-7850k radeon r7" becomes "a10-7850k".
    kept.pop_back();
    if (!kept.empty() && kept.back() == "radeon")
      kept.pop_back();
  }
  // "Intel(R) Xeon(R) CPU E5-2670 0 @ 2.60GHz": the stepping's lone zero.
  if (kept.size() > 1 && kept.back() == "0")
    kept.pop_back();
  std::size_t from = 0;
  // The generation stands before the maker, so it is passed first: "12th gen intel core i7-12700k"
  // gives "core i7-12700k".
  if (from + 1 < kept.size() && kept[from + 1] == "gen" && !kept[from].empty() &&
      kept[from][0] >= '0' && kept[from][0] <= '9')
    from += 2; // "12th Gen"
  if (from < kept.size() && (kept[from] == "intel" || kept[from] == "amd"))
    ++from;
  return joinWords(kept, from);
}

std::string adapterName(std::string text) {
  std::vector<std::string> kept;
  for (std::string &word : words(text)) {
    // "6 GB" as Windows sometimes spaces it is "6GB".
    if (word == "gb" && !kept.empty() && !kept.back().empty() &&
        std::all_of(kept.back().begin(), kept.back().end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      kept.back() += "gb";
      continue;
    }
    kept.push_back(std::move(word));
  }
  // Several of these words may trail, hence the loop; the last word left stays, so they never
  // strip a name to nothing.
  while (kept.size() > 1 &&
         (kept.back() == "graphics" || kept.back() == "series" || kept.back() == "gpu"))
    kept.pop_back();
  // A maker with nothing after it stays: "intel graphics" compares as "intel".
  std::size_t from = 0;
  if (kept.size() > 1 &&
      (kept[0] == "nvidia" || kept[0] == "amd" || kept[0] == "ati" || kept[0] == "intel"))
    from = 1;
  return joinWords(kept, from);
}

} // namespace

std::string comparableName(Part part, std::string_view name) {
  std::string text(name);
  lowerAscii(text);
  text = dropMarks(text);
  for (char &c : text)
    if (c == '\t' || c == '\r' || c == '\n')
      c = ' ';
  return part == Part::Processor ? processorName(std::move(text)) : adapterName(std::move(text));
}

bool isComputeCoresTail(std::string_view name) {
  std::string text(name);
  lowerAscii(text);
  std::size_t digits = text.find_first_not_of("0123456789 ");
  // An empty or all-digit name gives npos, ruled out before compare, which throws for a start past
  // the end; "12 compute cores 4c+8g" gives 3 and matches.
  return digits > 0 && digits != std::string::npos &&
         text.compare(digits, 13, "compute cores") == 0;
}
