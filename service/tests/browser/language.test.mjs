// Which language a visit to the report gets: the path's prefix, the choice
// remembered on the browser and the browser's own languages, in that order
// but for "/zh/", which names Chinese in either script.
import assert from "node:assert/strict";
import { test } from "node:test";
import { chooseLanguage } from "../../report/language.mjs";

const AVAILABLE = ["en", "zh", "zh-tw", "ru", "es", "pt-br", "de", "fr", "ja", "ko", "pl", "tr"];

test("the language choice table", () => {
  const cases = [
    // path, remembered, browser, expected
    ["/pc-check/report/", null, ["en-US"], "en"],
    ["/pc-check/report/", null, [], "en"],
    ["/pc-check/report/", null, ["nl-NL", "de-AT", "fr"], "de"],
    ["/pc-check/report/", null, ["pt-PT"], "pt-br"],
    ["/pc-check/report/", null, ["es-419"], "es"],
    ["/pc-check/report/", null, ["zh-CN"], "zh"],
    ["/pc-check/report/", null, ["zh-Hant-HK"], "zh-tw"],
    ["/pc-check/report/", "ko", ["de-DE"], "ko"],
    ["/pc-check/report/", "xx", ["de-DE"], "de"],
    // The checker's link for any Chinese Windows.
    ["/zh/pc-check/report/", null, ["en-US"], "zh"],
    ["/zh/pc-check/report/", null, ["zh-TW", "en"], "zh-tw"],
    ["/zh/pc-check/report/", null, ["en", "zh-HK"], "zh-tw"],
    ["/zh/pc-check/report/", "zh-tw", ["zh-CN"], "zh-tw"],
    ["/zh/pc-check/report/", "ru", ["zh-TW"], "zh-tw"],
    // Any other prefix names its language, whatever else is said.
    ["/ru/pc-check/report/", "de", ["ja"], "ru"],
    ["/zh-tw/pc-check/report/", "zh", ["zh-CN"], "zh-tw"],
    ["/pt-br/pc-check/report/", null, ["en"], "pt-br"],
    ["/en/pc-check/report/", null, ["fr"], "fr"],
  ];
  for (const [path, remembered, browser, expected] of cases)
    assert.equal(chooseLanguage(path, remembered, browser, AVAILABLE), expected, `${path} ${remembered} ${browser}`);
});
