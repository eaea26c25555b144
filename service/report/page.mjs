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

// The plural categories a text may be given in.
const CATEGORIES = new Set(["zero", "one", "two", "few", "many", "other"]);
const isForms = (words) => "other" in words && Object.keys(words).every((key) => CATEGORIES.has(key));

// A filler of texts of the words: a text's {placeholders} are filled,
// numbers formatted by `numbers` (an Intl.NumberFormat), other values as
// they are. A text may be given per plural category of one of its numbers:
// {"n": {"one": "…{n}…", "other": "…{n}…"}} is chosen by `values.n` under
// `plurals` (an Intl.PluralRules), and each form may itself be chosen so by
// another number. Forms given bare ({"one": …, "other": …}) are chosen by
// `values.count`.
export function fillerOf(numbers, plurals) {
  const chosen = (words, values) => {
    if (typeof words !== "object" || words === null) return words;
    if (isForms(words)) return chosen(words[plurals.select(values.count ?? 0)] ?? words.other, values);
    const [key] = Object.keys(words);
    const forms = words[key];
    const value = values[key];
    const form = typeof value === "number" ? forms[plurals.select(value)] : undefined;
    return chosen(form ?? forms.other, values);
  };
  return (words, values = {}) => chosen(words, values).replace(/\{(\w+)\}/g, (whole, key) => {
    const value = values[key];
    if (value === undefined) return whole;
    return typeof value === "number" ? numbers.format(value) : String(value);
  });
}

// Lists in the language of `tag`: "A, B and C" (conjunction) or "A, B or C"
// (disjunction), as Intl words them.
export function listsOf(tag) {
  const and = new Intl.ListFormat(tag, { type: "conjunction" });
  const or = new Intl.ListFormat(tag, { type: "disjunction" });
  return { and: (items) => and.format(items.map(String)), or: (items) => or.format(items.map(String)) };
}

// A drive as the words name it: "C:" by `words` ("{letter}:", "{letter} 盘");
// a name that is no drive letter, as it is.
export function driveIn(words, drive) {
  const letter = /^([A-Za-z]):?\\?$/.exec(String(drive));
  return letter ? words.replace("{letter}", letter[1].toUpperCase()) : String(drive);
}

export const $ = (id) => document.getElementById(id);

// An element holding `text` as text, never as HTML.
export function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// The language chosen on this browser with the report's switcher; both
// pages follow it where their path names none.
const CHOICE_KEY = "pc-check-language";

export function storedChoice() {
  try {
    return localStorage.getItem(CHOICE_KEY);
  } catch {
    return null; // storage off: the browser's languages decide
  }
}

export function rememberLanguage(id) {
  try {
    localStorage.setItem(CHOICE_KEY, id);
  } catch {
    // Not remembered; the page's path still names it.
  }
}
