// The audience page under real noise (ε = 1), in Debian's Chromium against
// the real service. The service test passes SERVICE_URL, TOKEN and
// CHROMIUM_FLAGS (JSON) and has uploaded, as yesterday's, 1,600 scans:
// 1,000 that meet the recommended on every part and 600 below the minimum
// on processor, graphics and disk. Windows, 64-bit and Direct3D fall short
// for no scan, so their shortfalls are noise; which way the noise went is
// the service's secret, so each case reads the API's figures for what it
// expects.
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
const PART_NAMES = { os: "Windows", x64: "64-bit", cpu: "Processor", gpu: "Graphics", ram: "Memory", directx: "Direct3D",
  disk: "Free disk space" };
// The same parts as a sentence names them.
const IN_SENTENCE = { os: "Windows", x64: "64-bit Windows", cpu: "processor", gpu: "graphics", ram: "memory",
  directx: "Direct3D", disk: "free disk space" };
let browser;

before(async () => {
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: JSON.parse(process.env.CHROMIUM_FLAGS) });
});
after(async () => browser && browser.close());

// Signs `page` in at `path` for yesterday alone: over a longer range, the
// noise of the empty days would drown the one day's scans.
async function signIn(page, path) {
  const yesterday = new Date(Date.now() - 86400000).toISOString().slice(0, 10);
  await page.goto(`${origin}${path}`);
  await page.fill("#from", yesterday);
  await page.fill("#to", yesterday);
  await page.fill("#token", process.env.TOKEN);
  await page.click("#show");
  await page.locator('section[data-section="desktop"]').waitFor({ timeout: 20000 });
}

// A page signed in at `path` on a screen of `width` × `height`, and the
// API's figures it shows.
async function shown(path, width, height, options = {}) {
  const context = await browser.newContext({ viewport: { width, height }, ...options });
  const page = await context.newPage();
  await signIn(page, path);
  const figures = await (await fetch(`${origin}/api/device-check/audience?` +
    new URLSearchParams({ from: await page.inputValue("#from"), to: await page.inputValue("#to") }),
  { headers: { Authorization: `Bearer ${process.env.TOKEN}` } })).json();
  return [context, page, figures];
}

const cells = (page, table) => page.$$eval(`table[data-table="${table}"] tbody tr`, (rows) =>
  rows.map((row) => [...row.children].map((cell) => cell.textContent)));
// Within the noise: the count's or the share's ± reaches 0.
const noisy = (g) => (g.interval > 0 && g.scans <= g.interval) || (g.shareInterval > 0 && g.share <= g.shareInterval);

test("a shortfall or share within the noise is said to be, and never ranked or drawn", async () => {
  const [context, page, figures] = await shown("/pc-check/audience/", 1280, 900, { bypassCSP: true });
  const shortfalls = figures.products[0].shortfalls;
  const unranked = shortfalls.filter((s) => noisy(s.belowRecommended));
  // Nearly always all three; noise past its 95 % interval may lift one.
  assert.ok(unranked.length >= 1, "no shortfall within the noise");
  assert.deepEqual(shortfalls.map((s) => s.ranked), shortfalls.map((s) => !noisy(s.belowRecommended)));
  assert.deepEqual(await page.$$eval("#shortfalls svg text.name", (texts) => texts.map((t) => t.textContent)),
    shortfalls.filter((s) => s.ranked).map((s) => PART_NAMES[s.part]));
  assert.equal(await page.textContent("#shortfalls p.unranked"),
    `Short of the recommended requirements in too few scans to stand clear of the noise, so not ranked: ${new Intl.ListFormat("en", { type: "conjunction" }).format(unranked.map((s) => IN_SENTENCE[s.part]))}.`);
  assert.deepEqual((await cells(page, "shortfalls")).map((row) => row[0]),
    shortfalls.map((s, i) => (s.ranked ? String(i + 1) : "")));

  // A verdict within the noise: in words, and not in the bar.
  const overall = figures.products[0].overall;
  const drawn = await page.$$eval("#overall svg rect title", (titles) => titles.map((t) => t.textContent));
  for (const g of overall.filter((g) => g.scans)) {
    const name = VERDICTS.en[g.value];
    assert.equal(drawn.some((tip) => tip.startsWith(`${name}:`)), !noisy(g), name);
    if (noisy(g)) assert.ok(await page.locator("#overall .legend li", { hasText: `${name}: within the noise` }).count(), name);
  }

  const violations = await axeViolations(page);
  assert.deepEqual(violations, []);
  await context.close();
});

test("the days' scans and the trend's scans in period are the same figures", async () => {
  const [context, page, figures] = await shown("/pc-check/audience/", 1280, 900);
  const days = Object.fromEntries((await cells(page, "days")).map(([day, scans, interval]) => [day, [scans, interval]]));
  const periods = (await cells(page, "trend")).map(([, from, to, scans, interval]) => [from, to, [scans, interval]]);
  assert.equal(periods.length, figures.days.length * 5);
  assert.ok(periods.length);
  for (const [from, to, scans] of periods) {
    assert.equal(from, to);
    assert.deepEqual(scans, days[from], from);
  }
  await context.close();
});

test("every CSV carries its ± columns; the Chinese ones verdicts in words beside their codes", async () => {
  const [context, page] = await shown("/zh/pc-check/audience/", 1280, 900, { acceptDownloads: true });
  let worded = 0;
  const names = await page.$$eval("button[data-csv]", (buttons) => buttons.map((b) => b.dataset.csv));
  assert.equal(names.length, 13);
  for (const name of names) {
    // A tab of its own for each: Chromium may hold back a tab's downloads
    // after its first.
    const tab = await context.newPage();
    await signIn(tab, "/zh/pc-check/audience/");
    const [download] = await Promise.all([tab.waitForEvent("download"), tab.click(`button[data-csv="${name}"]`)]);
    const [header, ...rows] = readFileSync(await download.path(), "utf8").slice(1).trim().split("\r\n")
      .map((line) => line.split(","));
    await tab.close();
    // Each count and each share is followed by its ±.
    header.forEach((column, i) => {
      if (column === "检测次数" || column === "%" || / %$/.test(column)) assert.match(header[i + 1], /±$/, `${name}: ${column}`);
    });
    const codes = header.flatMap((column, i) => (/代码）?$/.test(column) && column !== "代码" && column !== "项目代码" ? [i] : []));
    for (const row of rows) {
      for (const i of codes) {
        assert.equal(row[i - 1], VERDICTS.zh[row[i]] ?? "", `${name}: ${row}`);
        worded += Boolean(row[i]);
      }
    }
  }
  assert.ok(worded > 0);
  await context.close();
});

test("on a phone the answer and its bar are on the first screen, and no figure wraps apart from its sign", async () => {
  for (const path of ["/pc-check/audience/", "/zh/pc-check/audience/"]) {
    const [context, page] = await shown(path, 360, 740);
    const [sentence, bar] = await page.$$eval("#overall .lead p.shares, #overall .lead svg", (nodes) =>
      nodes.map((node) => node.getBoundingClientRect()).map((box) => [box.top, box.bottom]));
    assert.ok(sentence[0] >= 0 && sentence[1] <= 740, `${path}: the answer at ${sentence}`);
    assert.ok(bar[1] <= 740, `${path}: its bar ends at ${bar[1]}`);
    // Every number joined to its % or ± by a space that cannot break, and
    // drawn on one line.
    const split = await page.evaluate(() => {
      const walker = document.createTreeWalker(document.querySelector("main"), NodeFilter.SHOW_TEXT);
      const found = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (/\d\s+%|\d\s+±|±\s+\d/.test(node.data.replace(/\u00a0/g, "_"))) found.push(`breakable: ${node.data}`);
        for (const match of node.data.matchAll(/[\d,]+(\u00a0±\u00a0[\d,]+)?\u00a0?%|[\d,]+\u00a0±\u00a0[\d,]+/g)) {
          const range = document.createRange();
          range.setStart(node, match.index);
          range.setEnd(node, match.index + match[0].length);
          const lines = new Set([...range.getClientRects()].map((box) => Math.round(box.top)));
          if (lines.size > 1) found.push(`wrapped: ${match[0]}`);
        }
      }
      return found;
    });
    assert.deepEqual(split, [], path);
    await context.close();
  }
});
