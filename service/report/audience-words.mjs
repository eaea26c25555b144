// The audience page's words, and how its figures are said in them: counts
// and shares with their ±, and a figure within the noise said to be.

import { fillerOf, listsOf, loadWords, storedChoice } from "./page.mjs";
import { audiencePath, chooseLanguage, prefixOf } from "./language.mjs";

// The language of the visit, chosen as the report chooses it (the path's
// prefix, this browser's choice, its languages): where it is not this
// page's, the page in it instead.
const CHOICES = [...document.getElementById("languages").options].map((option) => option.value);
const chosen = chooseLanguage(location.pathname, storedChoice(), navigator.languages ?? [navigator.language], CHOICES);
if (chosen !== (prefixOf(location.pathname, CHOICES) ?? "en")) {
  location.replace(audiencePath(chosen) + location.search + location.hash);
  await new Promise(() => {}); // nothing more of this page runs
}
// The language's id, as the vendor's file keys its texts ("pt-br").
export const LANGUAGE = chosen;

// The page's words, from the strings file its HTML names for its language.
export const T = await loadWords(document.documentElement.dataset.words);
export const C = T.columns;
export const VERDICT = T.verdicts;
export const VERDICT_ORDER = ["recommended", "minimum", "below", "compare", "unknown"];

const numbers = new Intl.NumberFormat(document.documentElement.lang);
export const fill = fillerOf(numbers, new Intl.PluralRules(document.documentElement.lang));

export const label = (value) => T.values[value] ?? value;
// A part as a chart, a table or the CSV labels it.
export const partName = (part) => T.parts[part] ?? part;
// Names inside a sentence: a part in its in-sentence form, several joined
// by the language's own "and"; the vendor's product and level names in the
// language's quotes.
export const partInSentence = (part) => T.partsInSentence[part] ?? part;
export const partList = (parts) => listsOf(document.documentElement.lang).and(parts.map(partInSentence));
export const quotedProduct = (name) => fill(T.quoted.product, { name });
export const quotedLevel = (name) => fill(T.quoted.level, { name });
export const count = (n) => numbers.format(n);
// A share of 0..1 as a whole percentage; a share too small to round to 1 %
// is not shown as none, but as less than 1 %: "<" before the language's
// own "1 %" ("<1%", "<%1").
function percent(share) {
  if (share > 0 && share < 0.005) return "<" + fill(T.percent, { n: 1 });
  return fill(T.percent, { n: Math.round(100 * share) });
}
// Shares in tables and CSV: one decimal, unlocalized.
export const tableShare = (share) => (100 * (share ?? 0)).toFixed(1);
// A figure is within the noise when its ± reaches 0, as a count or as a
// share: it may be none at all. An interval of 0 means no noise was added,
// and a count of 0 is then none.
export const noisy = (g) => (g.interval > 0 && g.scans <= g.interval) || (g.shareInterval > 0 && g.share <= g.shareInterval);
// A count with its ±, when it has one.
export const countOf = (g) => (g.interval ? fill(T.plusMinus, { n: count(g.scans), interval: count(g.interval) }) : count(g.scans));
// A share with its ± in whole points, the ± rounded up so as never to
// claim more than the figures hold.
export function shareOf(g) {
  if (noisy(g)) return T.noise;
  if (!g.shareInterval) return percent(g.share);
  return fill(T.sharePlusMinus,
    { n: Math.round(100 * g.share), interval: Math.max(1, Math.ceil(100 * g.shareInterval - 1e-9)) });
}
// A count rounded to what its ± supports: to the place of the ±'s leading
// digit, the ± itself to two digits, rounded up.
export function roughCount(scans, interval) {
  if (!interval) return count(scans);
  const digits = Math.floor(Math.log10(interval));
  const place = 10 ** Math.max(0, digits), step = 10 ** Math.max(0, digits - 1);
  const rough = { n: count(Math.round(scans / place) * place), interval: count(Math.ceil(interval / step) * step) };
  return fill(T.about, { n: fill(T.plusMinus, rough) });
}

// A figure as a tooltip says it.
export const tipOf = (name, g) => fill(T.tip, { name, scans: countOf(g), share: shareOf(g) });
