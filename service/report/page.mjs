// What the report and audience pages share: how their words are loaded and
// filled, and the two smallest helpers for building them. The verdicts'
// colours live in report.css (--recommended and its siblings); their words
// in each page's strings files.

// A strings file of the page's.
export async function loadWords(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
}

// A filler of texts of the words: a text's {placeholders} are filled,
// numbers formatted by `numbers` (an Intl.NumberFormat), other values as
// they are. A text given per plural category is chosen by `values.count`
// under `plurals` (an Intl.PluralRules).
export function fillerOf(numbers, plurals) {
  return (words, values = {}) => {
    const text = typeof words === "object" ? words[plurals.select(values.count ?? 0)] ?? words.other : words;
    return text.replace(/\{(\w+)\}/g, (whole, key) => {
      const value = values[key];
      if (value === undefined) return whole;
      return typeof value === "number" ? numbers.format(value) : String(value);
    });
  };
}

export const $ = (id) => document.getElementById(id);

// An element holding `text` as text, never as HTML.
export function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}
