// The report page's words in the language of this visit: which language
// (the path, this browser's choice, its languages), its strings file, its
// number formats, and texts with values from outside isolated in them.

import { $, driveIn, element, fillerOf, listsOf, loadWords, storedChoice } from "./page.mjs";
import { chooseLanguage } from "./language.mjs";

const CHOICES = [...$("language").options];
export const LANGUAGE = chooseLanguage(location.pathname, storedChoice(), navigator.languages ?? [navigator.language],
  CHOICES.map((option) => option.value));
export const TAG = CHOICES.find((option) => option.value === LANGUAGE).lang;

// The words of the page in its language (strings/<id>.json), English when
// they cannot be had.
const wordsPath = (id) => `/pc-check/assets/strings/${id}.json`;
export const T = await loadWords(wordsPath(LANGUAGE)).catch(() => loadWords(wordsPath("en")));
export const NUMBER = new Intl.NumberFormat(TAG, { maximumFractionDigits: 1 });
export const PERCENT = new Intl.NumberFormat(TAG, { style: "percent", maximumFractionDigits: 0 });
// Plural forms are chosen by a number as it is shown: 1.04 is "1".
export const fill = fillerOf(NUMBER, new Intl.PluralRules(TAG, { maximumFractionDigits: 1 }));
export const LISTS = listsOf(TAG);

// Parts named inside a sentence, listed by the language's "and".
export const partNames = (parts) => LISTS.and(parts.map((part) => T.partsInSentence[part]));
// A drive as the language names it ("C:", "C 盘").
export const drive = (name) => driveIn(T.drive, name);
// A name the vendor gave, to be put in a sentence in the language's quotes:
// a level's label, a product's name.
export const level = (text) => ({ text, quotes: T.quoted.level });
export const product = (text) => ({ text, quotes: T.quoted.product });

const SHOWN_CHARACTERS = 160; // longer values are shortened, the rest one click away

// A value from the scan or the vendor's file, isolated; a very long one
// shortened, the whole text behind "show all".
export function isolated(text) {
  const value = String(text);
  if ([...value].length <= SHOWN_CHARACTERS) return element("bdi", value);
  const details = element("details", undefined, "long");
  const summary = element("summary");
  summary.append(element("bdi", [...value].slice(0, SHOWN_CHARACTERS).join("") + "…"), " ", element("span", T.showAll, "show-all"));
  details.append(summary, element("bdi", value));
  return details;
}

// The page's words with values from outside in them: `outside` are put in
// isolated, each inside its quotes when it has them (level, product);
// `numbers` formatted. Answers the nodes to append.
export function phrase(words, outside, numbers = {}) {
  const keys = Object.keys(outside);
  const marked = (key, i) => {
    const marker = `\u0000${i}\u0000`;
    return outside[key]?.quotes ? outside[key].quotes.replace("{name}", marker) : marker;
  };
  const text = fill(words, { ...numbers, ...Object.fromEntries(keys.map((key, i) => [key, marked(key, i)])) });
  return text.split(/\u0000(\d+)\u0000/).map((piece, i) => {
    if (i % 2 === 0) return piece;
    const value = outside[keys[piece]];
    return isolated(value?.quotes ? value.text : value);
  });
}

// A display text of the vendor's file: one text, or one per language. A
// text the vendor did not give in the page's language is the vendor's
// English, said once under the table; without English, the first it gave.
export const vendor = { english: false };
export function localized(text) {
  if (text === null || text === undefined) return "";
  if (typeof text === "string") return text;
  if (Array.isArray(text.models)) return references(text);
  if (text[LANGUAGE] !== undefined) return text[LANGUAGE];
  if (text.en === undefined) return Object.values(text)[0] ?? "";
  vendor.english = true;
  return text.en;
}

// A part the vendor stated only by its reference models, in words: the
// models, any one of them, and the cores or memory of its own they come with.
function references(text) {
  const models = LISTS.or(text.models);
  if (text.cores) return fill(T.references.cores, { models, count: text.cores });
  if (text.memoryGB) return fill(T.references.memory, { models, count: text.memoryGB });
  return models;
}
