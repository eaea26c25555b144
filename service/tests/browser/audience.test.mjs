// The audience page in Debian's Chromium against the real service, under
// Node's test runner. The service test passes SERVICE_URL, TOKEN and
// CHROMIUM_FLAGS (JSON) and has uploaded, as yesterday's, 12 scans: 8 that
// meet the recommended on every part and 4 below the minimum on processor,
// graphics and disk and at the minimum on memory (STRONG and WEAK in
// audience_test.py), with noise too small to change a count.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { createRequire } from "node:module";
import { axeViolations } from "./axe.mjs";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");
const origin = process.env.SERVICE_URL;
// The verdicts as the page words them, from its strings files.
const VERDICTS = Object.fromEntries(["en", "zh"].map((id) => [id,
  JSON.parse(readFileSync(new URL(`../../report/strings/audience/${id}.json`, import.meta.url))).verdicts]));
const PART_NAMES = {
  en: { os: "Windows", x64: "64-bit", cpu: "Processor", gpu: "Graphics", ram: "Memory", directx: "Direct3D", disk: "Free disk space" },
  zh: { os: "Windows", x64: "64 位", cpu: "处理器", gpu: "显卡", ram: "内存", directx: "Direct3D", disk: "可用磁盘空间" },
};
// The same parts as a sentence names them.
const IN_SENTENCE = { cpu: "processor", gpu: "graphics", ram: "memory", disk: "free disk space" };
const MEASURES = ["belowRecommended", "belowMinimum", "aloneRecommended", "aloneMinimum"];
const DAY_MS = 86400000;
let browser;

before(async () => {
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: JSON.parse(process.env.CHROMIUM_FLAGS) });
});
after(async () => browser && browser.close());

const isoDay = (time) => new Date(time).toISOString().slice(0, 10);
const yesterday = () => isoDay(Date.now() - DAY_MS);
const daysBefore = (day, days) => isoDay(Date.parse(day) - days * DAY_MS);

async function open(options = {}) {
  const context = await browser.newContext({ viewport: { width: 360, height: 800 }, ...options });
  return [context, await context.newPage()];
}

// Signs in on the page at `path`; with `range`, for those days.
async function signIn(page, token, { path = "/pc-check/audience/", range } = {}) {
  await page.goto(`${origin}${path}`);
  if (range) {
    await page.fill("#from", range[0]);
    await page.fill("#to", range[1]);
  }
  await page.fill("#token", token);
  await page.click("#show");
}

async function figuresShown(page) {
  await page.locator('section[data-section="desktop"] svg').waitFor({ timeout: 20000 });
}

async function api(from, to) {
  const answer = await fetch(`${origin}/api/device-check/audience?from=${from}&to=${to}`,
    { headers: { Authorization: `Bearer ${process.env.TOKEN}` } });
  assert.equal(answer.status, 200);
  return answer.json();
}

const cells = (page, selector) => page.$$eval(selector, (rows) =>
  rows.map((row) => [...row.children].map((cell) => cell.textContent)));

test("a refused token is forgotten and no figures are shown", async () => {
  for (const stored of [false, true]) {
    const [context, page] = await open();
    if (stored) {
      // A token kept from an earlier sign-in, refused on the next visit.
      await page.goto(`${origin}/pc-check/audience/`);
      await page.evaluate(() => sessionStorage.setItem("pc-check-audience-token", "revoked"));
      await page.reload();
    } else {
      await signIn(page, "not the token");
    }
    await page.locator("#status", { hasText: "The token was not accepted." }).waitFor({ timeout: 20000 });
    assert.equal(await page.isVisible("#figures"), false, `stored: ${stored}`);
    assert.equal(await page.inputValue("#token"), "");
    assert.equal(await page.evaluate(() => sessionStorage.getItem("pc-check-audience-token")), null);
    await context.close();
  }
});

test("the headline and the shortfalls are the API's figures, legible at 360 pixels, until signed out", async () => {
  const [context, page] = await open();
  await signIn(page, process.env.TOKEN);
  await figuresShown(page);
  const figures = await api(await page.inputValue("#from"), await page.inputValue("#to"));
  const product = figures.products[0];
  const scans = (groups, value) => groups.find((g) => g.value === value).scans;
  // The hand count: 8 of 12 at recommended, 4 below.
  assert.deepEqual([figures.scans, scans(product.overall, "recommended"), scans(product.overall, "below")], [12, 8, 4]);
  assert.equal(await page.textContent("#overall p.shares"),
    "Of 12 scans, 67% met the recommended requirements of TAM VEX, 0% met only the minimum, and 33% fell below it.");
  assert.deepEqual(await page.$$eval("#overall svg text", (texts) => texts.map((t) => t.textContent)), ["67%", "33%"]);

  // The weak scans fall short of recommended on four parts at once, so no
  // part is alone; the ranking is the API's, ties and all.
  const ranked = product.shortfalls.map((s) => s.part);
  assert.deepEqual(new Set(ranked.slice(0, 4)), new Set(["cpu", "gpu", "ram", "disk"]));
  const short = Object.fromEntries(product.shortfalls.map((s) => [s.part, MEASURES.map((m) => s[m].scans)]));
  assert.deepEqual([short.cpu, short.ram, short.os], [[4, 4, 0, 0], [4, 0, 0, 0], [0, 0, 0, 0]]);
  // Only the parts that fall short are ranked and drawn.
  assert.deepEqual(await page.$$eval("#shortfalls svg text.name", (texts) => texts.map((t) => t.textContent)),
    ranked.slice(0, 4).map((part) => PART_NAMES.en[part]));
  assert.deepEqual((await cells(page, 'table[data-table="shortfalls"] tbody tr')).map((row) => [row[0], ...row.slice(3)]),
    product.shortfalls.map((s, i) => [i < 4 ? String(i + 1) : "", s.part, ...MEASURES.flatMap((m) =>
      [s[m].scans, s[m].interval, (100 * s[m].share).toFixed(1), (100 * s[m].shareInterval).toFixed(1)].map(String))]));
  assert.match(await page.textContent("#overall p.held-back"), new RegExp(`: ${IN_SENTENCE[ranked[0]]}, short in 33% of all scans`));

  // Every chart's text at least 12 pixels as drawn, and nothing wider than the screen.
  const smallest = await page.$$eval("svg.chart text", (texts) => Math.min(...texts.map((t) =>
    parseFloat(getComputedStyle(t).fontSize) * t.ownerSVGElement.getBoundingClientRect().width / t.ownerSVGElement.viewBox.baseVal.width)));
  assert.ok(smallest >= 12, `${smallest} px`);
  assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth) <= 360);
  assert.match(await page.textContent("p.approximate"), /approximate.*ε\u00a0=\u00a0500/);

  // The token stays in this tab only, until signed out.
  assert.equal(await page.evaluate(() => sessionStorage.getItem("pc-check-audience-token")), process.env.TOKEN);
  assert.equal(await page.evaluate(() => localStorage.length), 0);
  await page.click("#sign-out");
  assert.equal(await page.isVisible("#figures"), false);
  assert.equal(await page.inputValue("#token"), "");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("pc-check-audience-token")), null);
  await context.close();
});

// The sections drawn, in the page's order.
const drawnSections = (page) => page.$$eval("#charts > section[data-section]", (boxes) => boxes.map((b) => b.dataset.section));

test("the page draws the answer's sections in the answer's order, a distribution it has no code of its own for too", async () => {
  const [context, page] = await open();
  await signIn(page, process.env.TOKEN);
  await figuresShown(page);
  const figures = await api(await page.inputValue("#from"), await page.inputValue("#to"));
  // The shipped product states no levels: every other section is drawn, in order, and listed in the contents so.
  const present = (sections) => sections.filter((s) => s.in !== "product" || s.id in figures.products[0]).map((s) => s.id);
  assert.deepEqual(present(figures.sections), ["shortfalls", "trend", "days", "parts", "windows", "cpu", "gpu", "memory",
    "disk", "directx", "x64", "desktop"]);
  assert.deepEqual(await drawnSections(page), present(figures.sections));
  assert.deepEqual(await page.$$eval("nav.contents a", (links) => links.map((a) => a.getAttribute("href"))),
    ["overall", ...present(figures.sections)].map((id) => `#${id}`));
  await context.close();

  // The same answer with its sections reversed and one distribution more:
  // the page follows the answer's order and draws the new one as any other.
  const [other, changed] = await open();
  const sections = [...figures.sections].reverse();
  sections.splice(1, 0, { id: "made-up", in: "distributions" });
  await changed.route("**/api/device-check/audience?*", async (route) => {
    const answer = await (await route.fetch()).json();
    answer.distributions["made-up"] = answer.distributions.x64;
    await route.fulfill({ json: { ...answer, sections } });
  });
  await signIn(changed, process.env.TOKEN);
  await figuresShown(changed);
  assert.deepEqual(await drawnSections(changed), present(sections));
  assert.equal(await changed.locator('#made-up table[data-table="made-up"] tbody tr').count(),
    figures.distributions.x64.length);
  await other.close();
});

test("each CSV is the API's figures, with a byte order mark, localized headers beside codes and a dated name", async () => {
  const cases = [
    { path: "/zh/pc-check/audience/", table: "cpu", file: "audience-cpu", expected: (f) => [
      ["值", "代码", "检测次数", "±", "%", "% ±", ...f.products.flatMap((p) => [p.name, `${p.name}（代码）`])],
      ...f.distributions.cpu.map((g) => [g.value === "other" ? "其他" : g.value, g.key ?? g.value, g.scans, g.interval,
        (100 * g.share).toFixed(1), (100 * g.shareInterval).toFixed(1), ...f.products.flatMap((p) => {
          const code = (g.verdicts || {})[p.name] ?? "";
          return [VERDICTS.zh[code] ?? "", code];
        })])] },
    { path: "/pc-check/audience/", table: "parts", file: "tam-vex-parts", expected: (f) => [
      ["Product", "Part", "Part code", "Verdict", "Verdict code", "Scans", "±", "%", "% ±"],
      ...Object.entries(f.products[0].parts).flatMap(([part, groups]) => groups.map((g) =>
        ["TAM VEX", PART_NAMES.en[part], part, VERDICTS.en[g.value], g.value, g.scans, g.interval, (100 * g.share).toFixed(1),
          (100 * g.shareInterval).toFixed(1)]))] },
    { path: "/zh/pc-check/audience/", table: "shortfalls", file: "tam-vex-shortfalls", expected: (f) => [
      ["排名", "产品", "项目", "项目代码", ...["未达到推荐", "低于最低", "仅此一项未达到推荐", "仅此一项低于最低"]
        .flatMap((m) => [m, `${m} ±`, `${m} %`, `${m} % ±`])],
      ...f.products[0].shortfalls.map((s, i) => [s.ranked ? i + 1 : "", "TAM VEX", PART_NAMES.zh[s.part], s.part,
        ...MEASURES.flatMap((m) => [s[m].scans, s[m].interval, (100 * s[m].share).toFixed(1), (100 * s[m].shareInterval).toFixed(1)])])] },
    { path: "/pc-check/audience/", table: "trend", file: "tam-vex-trend", expected: (f) => [
      ["Product", "From", "To", "Scans in period", "Scans in period ±", "Verdict", "Verdict code", "Scans", "±", "%", "% ±"],
      ...f.products[0].trend.points.flatMap((p) => ["recommended", "minimum", "below", "compare", "unknown"].map((v) =>
        ["TAM VEX", p.from, p.to, p.scans, p.interval, VERDICTS.en[v], v, p.verdicts[v].scans, p.verdicts[v].interval,
          (100 * p.verdicts[v].share).toFixed(1), (100 * p.verdicts[v].shareInterval).toFixed(1)]))] },
  ];
  for (const { path, table, file, expected } of cases) {
    const [context, page] = await open({ acceptDownloads: true });
    await signIn(page, process.env.TOKEN, { path });
    await figuresShown(page);
    const from = await page.inputValue("#from"), to = await page.inputValue("#to");
    const figures = await api(from, to);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(`button[data-csv="${table}"]`)]);
    assert.equal(download.suggestedFilename(), `${file}-${from}-to-${figures.to}.csv`);
    const bytes = readFileSync(await download.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], table);
    assert.equal(bytes.subarray(3).toString("utf8"), expected(figures).map((row) => row.join(",")).join("\r\n") + "\r\n");
    await context.close();
  }
});

test("an empty, a reversed and a too long range each say so, and show nothing", async () => {
  const day = yesterday();
  const cases = [
    [[daysBefore(day, 400), daysBefore(day, 370)], "No scans in this range.", 1],
    [[day, daysBefore(day, 1)], "The start date is after the end date.", 0],
    [[daysBefore(day, 366), day], "Choose a range of at most 366 days.", 0],
  ];
  for (const [range, message, asked] of cases) {
    const [context, page] = await open();
    const requests = [];
    page.on("request", (request) => request.url().includes("/api/") && requests.push(request.url()));
    await signIn(page, process.env.TOKEN, { range });
    await page.locator("#status", { hasText: message }).waitFor({ timeout: 20000 });
    assert.equal(await page.textContent("#status"), message);
    assert.equal(requests.length, asked, message);
    assert.equal(await page.locator("section, button.csv").count(), 0, message);
    await context.close();
  }
});

test("time axes: dates that fit and carry the year, scans in round numbers; one day of scans is no trend", async () => {
  const day = yesterday();
  // 60 days are drawn by the day; a year, which crosses New Year, by the week.
  for (const [days, step] of [[60, "day"], [366, "week"]]) {
    const [context, page] = await open();
    const range = [daysBefore(day, days - 1), day];
    await signIn(page, process.env.TOKEN, { range });
    await figuresShown(page);
    const figures = await api(...range);
    const trend = figures.products[0].trend;
    assert.equal(trend.step, step);
    assert.equal(await page.textContent("#trend h2"), step === "day" ? "Verdicts per day" : "Verdicts per week");
    assert.equal(await page.textContent("#trend p.noise-line"), "Too few scans to tell these figures from the noise.");
    const labels = await page.$$eval("#days svg text.date", (texts) => texts.map((t) => {
      const box = t.getBoundingClientRect(), frame = t.ownerSVGElement.getBoundingClientRect();
      return { words: t.textContent, left: box.left - frame.left, right: box.right - frame.left, width: frame.width };
    }));
    assert.ok(labels.length >= 3, `${labels.length} labels`);
    assert.match(labels[0].words, /^\d{4}-\d{2}-\d{2}$/);
    // Read back with the year of the last label that gave one, each names
    // a point of the API's, later than the one before, and none overlaps.
    let year = "", previous = "";
    for (const [i, label] of labels.entries()) {
      year = label.words.length === 10 ? label.words.slice(0, 4) : year;
      const date = label.words.length === 10 ? label.words : `${year}-${label.words}`;
      assert.ok(figures.days.some((d) => d.day === date) && date > previous, `${label.words} after ${previous}`);
      assert.ok(label.left >= 0 && label.right <= label.width && (i === 0 || label.left > labels[i - 1].right), label.words);
      previous = date;
    }
    // The most scans a day is 12.
    assert.deepEqual(await page.$$eval("#days svg text.tick", (texts) => texts.map((t) => t.textContent)), ["0", "5", "10", "15"]);
    await context.close();
  }
});

test("axe finds no accessibility fault on the figures", async () => {
  const [context, page] = await open({ bypassCSP: true, viewport: { width: 1100, height: 900 } });
  await signIn(page, process.env.TOKEN);
  await figuresShown(page);
  const violations = await axeViolations(page);
  assert.deepEqual(violations, []);
  await context.close();
});

test("the page speaks the language the report would: the browser's, or the one chosen on it", async () => {
  for (const [options, stored, expected] of [
    [{ locale: "de-DE" }, null, "/de/pc-check/audience/"],
    [{ locale: "en-US" }, "ja", "/ja/pc-check/audience/"],
    [{ locale: "en-US" }, null, "/pc-check/audience/"],
  ]) {
    const [context, page] = await open(options);
    if (stored) await context.addInitScript((id) => localStorage.setItem("pc-check-language", id), stored);
    await page.goto(`${origin}/pc-check/audience/`);
    await page.waitForURL(`${origin}${expected}`);
    await page.waitForFunction(() => document.getElementById("token-label").textContent !== "");
    assert.equal(new URL(page.url()).pathname, expected, `${options.locale} ${stored}`);
    await context.close();
  }
  // A share below 1 % in the language's own order: "<" before its "1 %".
  for (const [path, shown] of [["/pc-check/audience/", "<1%"], ["/tr/pc-check/audience/", "<%1"], ["/de/pc-check/audience/", "<1\u00a0%"]]) {
    const [context, page] = await open();
    await page.goto(`${origin}${path}`);
    await page.waitForFunction(() => document.getElementById("token-label").textContent !== "");
    const said = await page.evaluate(async () => (await import("/pc-check/assets/audience-words.mjs")).shareOf({ scans: 1, share: 0.003 }));
    assert.equal(said, shown, path);
    await context.close();
  }
});
