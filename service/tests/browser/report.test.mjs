// The report page in Debian's Chromium against the real service, under
// Node's test runner. The service test starts the service and stores the
// scans; it passes the origin in SERVICE_URL, the scans' identifiers by
// name in SCANS (JSON) and Chromium's flags in CHROMIUM_FLAGS (JSON).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createRequire } from "node:module";

const { chromium } = createRequire(import.meta.url)("playwright-core");
const origin = process.env.SERVICE_URL;
const scans = JSON.parse(process.env.SCANS || "{}");
let browser;

before(async () => {
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: JSON.parse(process.env.CHROMIUM_FLAGS) });
});
after(async () => browser && browser.close());

async function open(path, width = 1100) {
  const page = await browser.newPage({ viewport: { width, height: 900 } });
  await page.goto(origin + path);
  await page.locator("#overall[data-overall]").waitFor({ timeout: 20000 });
  return page;
}

const verdicts = (page) => page.$$eval("#lines tr", (rows) =>
  Object.fromEntries(rows.map((row) => [row.dataset.part, row.dataset.verdict])));

test("each row and the headline carry their verdict", async () => {
  const cases = [
    ["good", "recommended", { os: "recommended", x64: "recommended", cpu: "recommended", gpu: "recommended", ram: "recommended", directx: "recommended", disk: "recommended" }],
    ["weak", "below", { cpu: "below", gpu: "below", ram: "below", directx: "below" }],
    ["empty", "unknown", { os: "unknown", cpu: "unknown", gpu: "unknown", ram: "unknown", directx: "unknown", disk: "unknown" }],
  ];
  for (const [name, overall, expected] of cases) {
    const page = await open(`/pc-check/report/#id=${scans[name]}`);
    assert.equal(await page.getAttribute("#overall", "data-overall"), overall, name);
    const seen = await verdicts(page);
    for (const [part, verdict] of Object.entries(expected)) assert.equal(seen[part], verdict, `${name}: ${part}`);
    await page.close();
  }
});

test("no cell is wider than the viewport, however long a value", async () => {
  for (const width of [360, 1100]) {
    const page = await open(`/pc-check/report/#id=${scans.long}`, width);
    const widest = await page.$$eval("td, th, pre", (cells) => Math.max(...cells.map((c) => c.getBoundingClientRect().right)));
    const scroll = await page.evaluate(() => document.scrollingElement.scrollWidth);
    assert.ok(widest <= width, `${width}: a cell reaches ${widest}`);
    assert.ok(scroll <= width, `${width}: the page scrolls to ${scroll}`);
    await page.close();
  }
});

test("bidirectional controls stay inside their own value", async () => {
  const page = await open(`/pc-check/report/#id=${scans.bidi}`);
  const isolated = await page.$$eval("bdi", (nodes) => nodes
    .filter((node) => node.textContent.includes("\u202e"))
    .map((node) => [node.closest("td, pre").tagName, getComputedStyle(node).unicodeBidi]));
  assert.deepEqual(isolated.map(([where]) => where).sort(), ["PRE", "TD"]);
  for (const [, style] of isolated) assert.equal(style, "isolate");
  await page.close();
});

test("the product selector changes the verdicts and the fragment", async () => {
  const page = await open(`/pc-check/report/#id=${scans.good}`);
  assert.equal(await page.isVisible("#product"), true);
  assert.equal((await verdicts(page)).cpu, "recommended");
  await page.selectOption("#product", "Heavy Edition");
  assert.equal((await verdicts(page)).cpu, "below");
  assert.equal(await page.getAttribute("#overall", "data-overall"), "below");
  assert.match(await page.evaluate(() => location.hash), /^#id=[\w-]{43}&for=Heavy\+Edition$/);
  await page.close();
  const shared = await open(`/pc-check/report/#id=${scans.good}&for=Heavy+Edition`);
  assert.equal(await shared.inputValue("#product"), "Heavy Edition");
  assert.equal((await verdicts(shared)).gpu, "below");
  await shared.close();
});

test("the Chinese page is Chinese throughout", async () => {
  const page = await open(`/zh/pc-check/report/#id=${scans.good}`);
  const text = await page.textContent("main");
  for (const english of ["Processor", "Minimum", "recommended", "Your PC", "Requirements of"]) {
    assert.ok(!text.includes(english), english);
  }
  assert.ok(text.includes("处理器"));
  await page.close();
});
