// The pages' filler, lists and drives, without a browser: a text chosen by
// the plural category of any of its numbers, each by its own; lists by
// the language's "and" and "or"; a drive letter as the language names it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { driveIn, fillerOf, listsOf } from "../../report/page.mjs";

const fillerFor = (tag) => fillerOf(new Intl.NumberFormat(tag, { maximumFractionDigits: 1 }),
  new Intl.PluralRules(tag, { maximumFractionDigits: 1 }));

test("a text's forms are chosen by the number that names them", () => {
  const ru = fillerFor("ru"), de = fillerFor("de");
  const cores = { one: "{count} ядро", few: "{count} ядра", many: "{count} ядер", other: "{count} ядра" };
  const missing = { n: { one: "es fehlt {n} GB", other: "es fehlen {n} GB" } };
  // Two numbers in one text, each choosing its own forms.
  const both = { a: { one: { b: { one: "{a} Kern, {b} Thread", other: "{a} Kern, {b} Threads" } },
    other: { b: { one: "{a} Kerne, {b} Thread", other: "{a} Kerne, {b} Threads" } } } };
  const cases = [
    // filler, words, values, expected
    [ru, cores, { count: 1 }, "1 ядро"],
    [ru, cores, { count: 3 }, "3 ядра"],
    [ru, cores, { count: 5 }, "5 ядер"],
    [ru, cores, { count: 21 }, "21 ядро"],
    [ru, cores, { count: 1.5 }, "1,5 ядра"],
    [de, missing, { n: 1 }, "es fehlt 1 GB"],
    [de, missing, { n: 2 }, "es fehlen 2 GB"],
    // Chosen as shown: 1.04 reads "1".
    [de, missing, { n: 1.04 }, "es fehlt 1 GB"],
    [de, missing, { n: 1.5 }, "es fehlen 1,5 GB"],
    // A number given as text is no number to choose by.
    [de, missing, { n: "1" }, "es fehlen 1 GB"],
    [de, both, { a: 1, b: 2 }, "1 Kern, 2 Threads"],
    [de, both, { a: 2, b: 1 }, "2 Kerne, 1 Thread"],
    // A category the language has and the text lacks: its other form.
    [ru, { n: { one: "{n} гигабайт", other: "{n} ГБ" } }, { n: 3 }, "3 ГБ"],
    [de, "plain {n} {missing}", { n: 1234.56 }, "plain 1.234,6 {missing}"],
  ];
  for (const [fill, words, values, expected] of cases)
    assert.equal(fill(words, values), expected, JSON.stringify([words, values]));
});

test("lists by the language's words, drives by its name for them", () => {
  const cases = [
    [listsOf("en").and(["a", "b", "c"]), "a, b, and c"],
    [listsOf("de").and(["a", "b"]), "a und b"],
    [listsOf("ru").or(["a", "b", "c"]), "a, b или c"],
    [listsOf("zh").or(["a"]), "a"],
    [driveIn("{letter}:", "C:"), "C:"],
    [driveIn("{letter} 盘", "d:"), "D 盘"],
    [driveIn("{letter} 盘", "C:\\"), "C 盘"],
    [driveIn("{letter} 盘", "/mnt/games"), "/mnt/games"],
  ];
  for (const [got, expected] of cases) assert.equal(got, expected);
});
