// The report page in Debian's Chromium against the real service, under
// Node's test runner. The service test starts the service and stores the
// scans; it passes the origin in SERVICE_URL (two products), the origin of
// a service with the shipped product in SHIPPED_URL, the scans' identifiers
// by name in SCANS (JSON) and Chromium's flags in CHROMIUM_FLAGS (JSON). A
// second service, SPARE_URL with its process SPARE_PID, holding the scan
// SPARE_SCAN, is there to be stopped.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createRequire } from "node:module";
import { axeViolations } from "./axe.mjs";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");
const origin = process.env.SERVICE_URL;
const shipped = process.env.SHIPPED_URL;
const scans = JSON.parse(process.env.SCANS || "{}");
let browser;

before(async () => {
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: JSON.parse(process.env.CHROMIUM_FLAGS) });
});
after(async () => browser && browser.close());

async function open(path, width = 1100, from = origin) {
  const page = await browser.newPage({ viewport: { width, height: 900 } });
  await page.goto(from + path);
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

test("a processor or graphics card below the minimum says how far, in both languages", async () => {
  for (const [path, pattern] of [["/pc-check/report/", /^About \d+% slower than the minimum\.$/],
    ["/zh/pc-check/report/", /^比最低配置慢约 \d+%。$/]]) {
    const page = await open(`${path}#id=${scans.weak}`);
    for (const part of ["cpu", "gpu"])
      assert.match(await page.textContent(`tr[data-part="${part}"] .relative`), pattern, `${path} ${part}`);
    assert.equal(await page.locator('tr[data-part="ram"] .relative').count(), 0);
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
  // The service judges again for the other product.
  await page.locator('tr[data-part="cpu"][data-verdict="below"]').waitFor({ timeout: 20000 });
  assert.equal(await page.getAttribute("#overall", "data-overall"), "below");
  assert.match(await page.evaluate(() => location.hash), /^#id=[\w-]{43}&for=Heavy\+Edition$/);
  await page.close();
  const shared = await open(`/pc-check/report/#id=${scans.good}&for=Heavy+Edition`);
  assert.equal(await shared.inputValue("#product"), "Heavy Edition");
  assert.equal((await verdicts(shared)).gpu, "below");
  await shared.close();
});

test("the Chinese page is Chinese throughout", async () => {
  for (const [from, name] of [[origin, "good"], [shipped, "celeron"], [shipped, "win7"]]) {
    const page = await open(`/zh/pc-check/report/#id=${scans[name]}`, 1100, from);
    const text = await page.textContent("main");
    for (const english of ["Processor", "Minimum", "recommended", "Your PC", "Requirements for", "below", "laptop", "What it"]) {
      assert.ok(!text.includes(english), `${name}: ${english}`);
    }
    assert.ok(text.includes("处理器"));
    await page.close();
  }
});

test("a PC far below the minimum is told so in one line, the advice folded under it in order", async () => {
  const page = await open(`/pc-check/report/#id=${scans.weak}`);
  assert.equal(await page.textContent("#overall"),
    "Your PC is far below the requirements of Light. Below the minimum: processor, graphics, memory, Direct3D, and free disk space.");
  assert.equal(await page.textContent("#short"), "");
  assert.equal(await page.locator("#lines .advice").count(), 0);
  assert.equal(await page.isVisible("#step-list"), false);
  await page.click("#steps summary");
  const steps = await page.$$eval("#step-list li", (items) => items.map((item) => [item.dataset.part, item.textContent]));
  const report = await (await fetch(`${origin}/api/device-check/scans/${scans.weak}/report`)).json();
  assert.deepEqual(steps.map(([part]) => part), report.steps);
  const advice = Object.fromEntries(steps);
  assert.equal(advice.ram, "Add at least 2\u00a0GB of memory to reach the minimum (6\u00a0GB for the recommended requirements).");
  assert.equal(advice.disk, "Free up 5\u00a0GB on C: to reach the minimum (15\u00a0GB for the recommended requirements).");
  assert.match(advice.directx, /^Install or update the graphics driver/);
  assert.match(advice.cpu, /faster processor/);
  assert.equal(await page.getAttribute("#headline", "aria-live"), "polite");
  for (const name of await page.$$eval("meter", (meters) => meters.map((m) => m.getAttribute("aria-label")))) {
    assert.match(name, /GB, with \d+\u00a0GB recommended$/);
  }
  await page.close();
  const chinese = await open(`/zh/pc-check/report/#id=${scans.weak}`);
  assert.equal(await chinese.textContent('#step-list [data-part="ram"]'),
    "至少需要增加 2\u00a0GB 内存才能达到最低配置（达到推荐配置需增加 6\u00a0GB）。");
  await chinese.close();
});

test("the headline leads with the step that fits the PC", async () => {
  const driver = /^Install the driver for your graphics adapter, then run the check again\.$/;
  const cases = [
    // A laptop whose adapter lacks its driver: the driver first, said once.
    ["driverLaptop", shipped, driver, null],
    ["basicOnly", shipped, driver, null],
    ["empty", origin, /^Nothing on this PC could be judged: run the check again\. If that happens again, update Windows \(Windows Update\)/, null],
    // Far below: one line, laptop parts as laptops, 64-bit Windows first.
    ["celeron", shipped, null, { cpu: /^A laptop's processor cannot be replaced: reaching the minimum takes a laptop with a processor at least as fast as \S.+\.$/,
      gpu: /^A laptop's graphics cannot be replaced: reaching the minimum takes a laptop with graphics at least as fast as \S.+\.$/ }],
    ["win7", shipped, null, { x64: /^Install the 64-bit version of Windows \d+ or later\.$/,
      ram: /^32-bit Windows uses at most 4\u00a0GB of memory: install the 64-bit version of Windows first, then add at least 5\u00a0GB of memory to reach the minimum \(13\u00a0GB/ }],
  ];
  for (const [name, from, lead, steps] of cases) {
    const page = await open(`/pc-check/report/#id=${scans[name]}`, 1100, from);
    if (lead) {
      assert.match(await page.textContent("#lead"), lead, name);
      const [first, below] = await page.$$eval("#lead, #overall", (nodes) => nodes.map((node) => node.getBoundingClientRect().top));
      assert.ok(first < below, `${name}: the lead comes after the verdict`);
      assert.notEqual(await page.$eval("#lead", (node) => getComputedStyle(node).color), "rgb(255, 107, 107)", name);
      assert.ok(await page.locator(".advice[data-advice=installGraphicsDriver]").count() <= 1, `${name}: the driver advice twice`);
    } else {
      assert.equal(await page.isVisible("#lead"), false, name);
      assert.match(await page.textContent("#overall"), /^Your PC is far below the requirements of TAM VEX\. Below the minimum: /, name);
      const listed = await page.$$eval("#step-list li", (items) => items.map((item) => [item.dataset.part, item.textContent]));
      if (name === "win7") assert.equal(listed[0][0], "x64", "64-bit Windows first");
      for (const [part, text] of Object.entries(steps)) assert.match(Object.fromEntries(listed)[part], text, `${name} ${part}`);
    }
    await page.close();
  }
  // Minimum met: the headline names what keeps the PC from the recommended.
  const page = await open(`/pc-check/report/#id=${scans.nearly16}`, 1100, shipped);
  assert.equal(await page.textContent("#short"), "Below the recommended requirements: free disk space.");
  await page.close();
});

test("graphics waiting on their driver are no verdict, and every line says what to do next", async () => {
  for (const [path, afterDriver] of [["/pc-check/report/", "waiting for the driver"], ["/zh/pc-check/report/", "安装驱动程序后判断"]]) {
    const page = await open(`${path}#id=${scans.driverLaptop}`, 360, shipped);
    assert.equal(await page.getAttribute("#overall", "data-overall"), "compare", path);
    assert.equal(await page.textContent('tr[data-part="gpu"] td.verdict'), afterDriver, path);
    assert.equal(await page.locator('tr[data-part="gpu"] .relative').count(), 0, `${path}: how far, on the wrong adapter`);
    await page.close();
  }
  const nearly = await open(`/pc-check/report/#id=${scans.nearly16}`, 1100, shipped);
  assert.match(await nearly.textContent('tr[data-part="ram"] td:nth-child(2)'), /^16\u00a0GB \(15\.7\u00a0GB usable\)/);
  await nearly.close();
  // The figures as judged: never less installed than usable, free space in whole GB.
  const usable = await open(`/pc-check/report/#id=${scans.usable32}`, 1100, shipped);
  assert.match(await usable.textContent('tr[data-part="ram"] td:nth-child(2)'), /^4\u00a0GB \(3\.2\u00a0GB usable\)/);
  assert.match(await usable.textContent('tr[data-part="disk"] td:nth-child(2)'), /^60\u00a0GB on C:/);
  await usable.close();
  // Windows on Arm: said as such, and never told to install 64-bit Windows.
  for (const path of ["/pc-check/report/", "/de/pc-check/report/"]) {
    const snapdragon = await open(`${path}#id=${scans.snapdragon}`, 1100, shipped);
    assert.match(await snapdragon.textContent('tr[data-part="x64"] td:nth-child(2)'), /^Windows on Arm/, path);
    assert.equal(await snapdragon.getAttribute('tr[data-part="x64"] .advice', "data-advice"), "checkArmSupport", path);
    // What the graphics' verdict rests on: no game table has them.
    assert.equal(await snapdragon.locator('tr[data-part="gpu"] .evidence').count(), 1, path);
    if (process.env.SHOTS) await snapdragon.screenshot({ path: `${process.env.SHOTS}/report-snapdragon-${path.split("/")[1] === "pc-check" ? "en" : path.split("/")[1]}-1100.png`, fullPage: true });
    await snapdragon.close();
  }
  // A name no list knows: what to compare it with, and how.
  const unlisted = await open(`/pc-check/report/#id=${scans.unlisted}`, 1100, shipped);
  assert.match(await unlisted.textContent('tr[data-part="gpu"] .advice'),
    /^Compare the model above with the models named in the requirements\. Minimum: NVIDIA GeForce GTX 960, AMD Radeon RX 470, or Intel Iris Xe \(2\u00a0GB of graphics memory\)\. Recommended: \S.+\. Look each one up in an online benchmark list/);
  await unlisted.close();
});

test("a long value is shortened and the whole of it one click away", async () => {
  const page = await open(`/pc-check/report/#id=${scans.long}`);
  const cell = page.locator('tr[data-part="cpu"] td').nth(1);
  const rowHeight = await page.locator('tr[data-part="cpu"]').evaluate((row) => row.getBoundingClientRect().height);
  // Shortened, the row holds a few lines of the name and its advice; whole,
  // it would run to thousands of pixels.
  assert.ok(rowHeight < 800, `the row is ${rowHeight} px tall`);
  await cell.locator("summary").click();
  const whole = await cell.locator("details > bdi").textContent();
  assert.equal(whole.length, 60000);
  await page.close();
});

test("delete asks first, runs once however often it is clicked, and says what happened", async () => {
  const page = await open(`/pc-check/report/#id=${scans.doomed}`);
  const deletes = [];
  page.on("request", (request) => request.method() === "DELETE" && deletes.push(request.url()));
  for (const close of [() => page.click("#confirm-no"), () => page.keyboard.press("Escape")]) {
    await page.click("#delete");
    assert.equal(await page.isVisible("#confirm"), true);
    await close();
    assert.equal(await page.isVisible("#confirm"), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), "delete");
  }
  assert.equal(deletes.length, 0);
  await page.click("#delete");
  await page.dblclick("#confirm-yes");
  await page.locator("#status", { hasText: "The scan was deleted." }).waitFor({ timeout: 20000 });
  assert.equal(deletes.length, 1);
  assert.equal(await page.evaluate(() => document.activeElement.id), "status");
  // No download page: the link says how to check the PC again.
  await page.click("#status a");
  await page.locator("#status", { hasText: "pc-check.exe" }).waitFor({ timeout: 20000 });
  assert.equal(await page.evaluate(() => location.pathname + location.hash), "/pc-check/report/#new");
  await page.close();
  // Gone already (an earlier attempt whose answer was lost): still deleted.
  const again = await open(`/zh/pc-check/report/#id=${scans.twice}`);
  await fetch(`${origin}/api/device-check/scans/${scans.twice}`, { method: "DELETE" });
  await again.click("#delete");
  await again.click("#confirm-yes");
  await again.locator("#status", { hasText: "检测结果已删除。" }).waitFor({ timeout: 20000 });
  assert.equal(await again.getAttribute("#status a", "href"), "/zh/pc-check/report/#new");
  await again.close();
});

test("a changed fragment loads the report it names", async () => {
  const page = await open(`/pc-check/report/#id=${scans.good}`);
  assert.equal((await verdicts(page)).ram, "recommended");
  await page.evaluate((id) => { location.hash = `#id=${id}`; }, scans.weak);
  await page.locator('tr[data-part="ram"][data-verdict="below"]').waitFor({ timeout: 20000 });
  await page.close();
});

test("delete with the service stopped says so and can be tried again", async () => {
  const page = await open(`/pc-check/report/#id=${process.env.SPARE_SCAN}`, 1100, process.env.SPARE_URL);
  process.kill(Number(process.env.SPARE_PID), "SIGTERM");
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(`${process.env.SPARE_URL}/healthz`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    } catch {
      break;
    }
  }
  await page.click("#delete");
  await page.click("#confirm-yes");
  await page.locator("#status", { hasText: "could not be deleted" }).waitFor({ timeout: 20000 });
  assert.equal(await page.isEnabled("#delete"), true);
  assert.equal(await page.isVisible("#lines"), true);
  await page.close();
});

// The colour a bar is filled with, read off a screenshot of it.
async function fillColour(meter, decoder) {
  const png = await meter.screenshot();
  return decoder.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const [r, g, b] = context.getImageData(1, image.height >> 1, 1, 1).data;
    return `rgb(${r}, ${g}, ${b})`;
  }, png.toString("base64"));
}

test("each bar is in the colour of its row's verdict", async () => {
  const decoder = await browser.newPage();
  const seen = new Set();
  for (const [from, name] of [[origin, "good"], [origin, "weak"], [shipped, "nearly16"]]) {
    const page = await open(`/pc-check/report/#id=${scans[name]}`, 1100, from);
    for (const row of await page.locator("#lines tr:has(meter)").all()) {
      const verdict = await row.getAttribute("data-verdict");
      const colour = await row.locator(".verdict").evaluate((cell) => getComputedStyle(cell).color);
      assert.equal(await fillColour(row.locator("meter"), decoder), colour, `${name} ${await row.getAttribute("data-part")}`);
      seen.add(verdict);
    }
    await page.close();
  }
  assert.deepEqual([...seen].sort(), ["below", "minimum", "recommended"]);
  await decoder.close();
});

test("a product switch that fails leaves no verdict under the new product's name", async () => {
  const page = await open(`/pc-check/report/#id=${scans.good}`);
  await page.route("**/report?for=*", (route) => route.abort());
  await page.selectOption("#product", "Heavy Edition");
  await page.locator("#status", { hasText: "The report for Heavy Edition could not be loaded." }).waitFor({ timeout: 20000 });
  assert.equal(await page.isVisible("#lines"), false);
  assert.equal(await page.isVisible("#overall"), false);
  // Once the service answers again, the next choice shows its report.
  await page.unroute("**/report?for=*");
  await page.selectOption("#product", "Light");
  await page.locator('tr[data-part="cpu"][data-verdict="recommended"]').waitFor({ timeout: 20000 });
  assert.equal(await page.textContent("#status"), "");
  await page.close();
});

test("at 360 px each card opens with its verdict, its labels in the page's language", async () => {
  for (const [path, label] of [["/pc-check/report/", "Your PC: "], ["/zh/pc-check/report/", "您的电脑："]]) {
    const page = await open(`${path}#id=${scans.weak}`, 360);
    const cards = await page.$$eval("#lines tr", (rows) => rows.map((row) => {
      const top = (cell) => cell.getBoundingClientRect().top;
      const verdict = row.querySelector(".verdict");
      return [row.dataset.part, top(verdict), Math.min(...[...row.cells].filter((cell) => cell !== verdict).map(top))];
    }));
    for (const [part, verdict, others] of cards) assert.ok(verdict < others, `${path} ${part}: the verdict at ${verdict}, a cell at ${others}`);
    const before = await page.locator('tr[data-part="ram"] td').nth(1).evaluate((cell) => getComputedStyle(cell, "::before").content);
    assert.equal(before, `"${label}"`, path);
    await page.close();
  }
});

test("the uploaded JSON is shown indented", async () => {
  const page = await open(`/pc-check/report/#id=${scans.weak}`);
  const raw = await page.textContent("#raw");
  assert.ok(raw.startsWith(`{\n  "scanId": "${scans.weak}",\n  "hardware": {\n    "Platform": "Windows",\n`), raw);
  assert.ok(raw.includes(`\n    "Disks": [\n      {\n        "Name": "C:",\n`), raw);
  await page.close();
});

test("axe finds no accessibility fault on the report, in both languages", async () => {
  // The page's own policy forbids injected scripts; this context lets axe in.
  const context = await browser.newContext({ bypassCSP: true });
  for (const [from, path] of [[origin, `/pc-check/report/#id=${scans.weak}`], [origin, `/zh/pc-check/report/#id=${scans.good}`],
    [origin, `/pc-check/report/#id=${scans.long}`], [shipped, `/pc-check/report/#id=${scans.driverLaptop}`]]) {
    const page = await context.newPage();
    await page.goto(from + path);
    await page.locator("#overall[data-overall]").waitFor({ timeout: 20000 });
    const violations = await axeViolations(page);
    assert.deepEqual(violations, [], path);
    await page.close();
  }
  await context.close();
});

// Every text of a strings file, by its dotted key.
function flat(words, prefix = "") {
  return Object.entries(words).flatMap(([key, value]) =>
    typeof value !== "object" ? [[prefix + key, value]]
      : "other" in value ? Object.entries(value).map(([form, text]) => [`${prefix}${key}.${form}`, text])
        : flat(value, `${prefix}${key}.`));
}

test("in every language the report fits at 1280 and 360 px and says nothing in English", async () => {
  const fs = require("node:fs");
  const directory = new URL("../../report/strings/", import.meta.url);
  const english = Object.fromEntries(flat(JSON.parse(fs.readFileSync(new URL("en.json", directory)))));
  const languages = fs.readdirSync(directory).filter((name) => name.endsWith(".json")).map((name) => name.slice(0, -5));
  for (const id of languages) {
    const own = Object.fromEntries(flat(JSON.parse(fs.readFileSync(new URL(`${id}.json`, directory)))));
    // The English pieces between placeholders that this language words otherwise.
    const pieces = id === "en" ? [] : Object.entries(english).filter(([key, text]) => own[key] !== text)
      .flatMap(([, text]) => text.split(/\{\w+\}/)).map((piece) => piece.trim()).filter((piece) => piece.length >= 12);
    for (const name of ["nearly16", "win7"]) {
      for (const width of [1280, 360]) {
        const prefix = id === "en" ? "" : `/${id}`;
        const page = await open(`${prefix}/pc-check/report/#id=${scans[name]}`, width, shipped);
        const where = `${id} ${name} ${width}`;
        const faults = await page.evaluate((width) => [...document.querySelectorAll("main *")]
          .filter((node) => node.getClientRects().length && !node.closest("pre, details:not([open]) > :not(summary)"))
          .filter((node) => node.getBoundingClientRect().right > width + 0.5 || node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflowX !== "visible")
          .map((node) => `${node.tagName}#${node.id}.${node.className}`), width);
        assert.deepEqual(faults, [], `${where}: cut or overflowing`);
        assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth) <= width, `${where}: the page scrolls sideways`);
        const text = await page.evaluate(() => {
          const main = document.querySelector("main").cloneNode(true);
          main.querySelectorAll("bdi, pre, noscript, #language").forEach((node) => node.remove());
          return main.textContent;
        });
        for (const piece of pieces) assert.ok(!text.includes(piece), `${where}: "${piece}" left in English`);
        // The shipped product's parts are worded in every language: no note of English.
        assert.equal(await page.isHidden("#vendor-note"), true, `${where}: the vendor's English`);
        await page.close();
      }
    }
  }
});

test("a product's own levels: the highest met leads, each part says its level, the next is named", async () => {
  const levels = process.env.LEVELS_URL;
  const cases = [
    ["", "Your PC runs TAM VEX at “High · 1440p”.", "High · 1440p", "Your PC falls short of “Ultra · 4K” in these parts: processor and graphics."],
    ["/zh", "您的电脑能以“高 · 1440p”档运行《TAM VEX》。", "高 · 1440p", "未达到“极致 · 4K”档的项目：处理器和显卡。"],
  ];
  for (const [prefix, headline, cpu, next] of cases) {
    for (const width of [1280, 360]) {
      const page = await open(`${prefix}/pc-check/report/#id=${scans.third}`, width, levels);
      assert.equal(await page.textContent("#overall"), headline, `${prefix} ${width}`);
      assert.equal(await page.textContent('tr[data-part="cpu"] td.verdict'), cpu, `${prefix} ${width}`);
      assert.equal(await page.textContent("#short"), next, `${prefix} ${width}`);
      // One column a level: four requirements on every row.
      assert.equal(await page.locator('tr[data-part="ram"] td').count(), 2 + 4 + 1);
      assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth) <= width, `${prefix} ${width}: scrolls sideways`);
      assert.equal(await page.isHidden("#vendor-note"), true, `${prefix} ${width}: the vendor's English`);
      // A text the vendor gave without English is shown as given, and is no English to note.
      assert.deepEqual(await page.evaluate(async () => {
        const w = await import("/pc-check/assets/report-words.mjs");
        return [w.localized({ ja: "日本語だけ" }), w.vendor.english];
      }), ["日本語だけ", false], `${prefix} ${width}`);
      if (process.env.SHOTS) await page.screenshot({ path: `${process.env.SHOTS}/levels${prefix.replace("/", "-") || "-en"}-${width}.png`, fullPage: true });
      await page.close();
    }
  }
});

// Sentences by each language's grammar: three parts joined by its "and",
// in their in-sentence forms; 1 GB and 2 GB short, each number choosing its
// own form; a vendor's level name in its quotes.
const GRAMMAR = [
  // id, processor graphics and memory, short by 1 GB, by 2 GB, the level's quotes
  ["en", "processor, graphics, and memory", "by 1\u00a0GB.", "by 2\u00a0GB.", "“Ultra · 4K”"],
  ["zh", "处理器、显卡和内存", "还差 1\u00a0GB。", "还差 2\u00a0GB。", "“Ultra · 4K”"],
  ["zh-tw", "處理器、顯示卡和記憶體", "還差 1\u00a0GB。", "還差 2\u00a0GB。", "「Ultra · 4K」"],
  ["ja", "プロセッサー、グラフィックス、メモリー", "あと1\u00a0GB足りません。", "あと2\u00a0GB足りません。", "「Ultra · 4K」"],
  ["ko", "프로세서, 그래픽 및 메모리", "1\u00a0GB가 부족합니다.", "2\u00a0GB가 부족합니다.", "‘Ultra · 4K’"],
  ["ru", "процессор, видеокарта и оперативная память", "не хватает 1\u00a0ГБ.", "не хватает 2\u00a0ГБ.", "«Ultra · 4K»"],
  ["pl", "procesor, karta graficzna i pamięć RAM", "Brakuje 1\u00a0GB.", "Brakuje 2\u00a0GB.", "„Ultra · 4K”"],
  ["tr", "işlemci, ekran kartı ve bellek (RAM)", "1\u00a0GB eksik.", "2\u00a0GB eksik.", "“Ultra · 4K”"],
  ["de", "Prozessor, Grafik und Arbeitsspeicher", "(es fehlt 1\u00a0GB).", "(es fehlen 2\u00a0GB).", "„Ultra · 4K“"],
  ["es", "procesador, gráficos y memoria", "(falta 1\u00a0GB).", "(faltan 2\u00a0GB).", "«Ultra · 4K»"],
  ["pt-br", "processador, placa de vídeo e memória", "(falta 1\u00a0GB).", "(faltam 2\u00a0GB).", "“Ultra · 4K”"],
  ["fr", "processeur, carte graphique et mémoire vive", "(il manque 1\u00a0Go).", "(il manque 2\u00a0Go).", "«\u00a0Ultra · 4K\u00a0»"],
];

test("in every language a list has its \"and\", each number its own form, a level name its quotes", async () => {
  for (const [id, list, one, two, quoted] of GRAMMAR) {
    const page = await browser.newPage();
    await page.goto(`${origin}${id === "en" ? "" : `/${id}`}/pc-check/report/`);
    await page.locator("#status:not(:empty)").waitFor();
    // The report's own words module, as the page loaded it for this language.
    const said = await page.evaluate(async () => {
      const w = await import("/pc-check/assets/report-words.mjs");
      const text = (nodes) => nodes.map((node) => (typeof node === "string" ? node : node.textContent)).join("");
      const short = (n) => text(w.phrase(w.T.tiers.nextShort, { level: w.level("Ultra · 4K") }, { part: w.T.partsInSentence.ram, n }));
      return { list: w.partNames(["cpu", "gpu", "ram"]), one: short(1), two: short(2),
        short: w.fill(w.T.short, { parts: w.partNames(["cpu", "gpu", "ram"]) }) };
    });
    assert.equal(said.list, list, id);
    assert.ok(said.short.includes(list), `${id}: ${said.short}`);
    assert.ok(said.one.endsWith(one), `${id}: ${said.one}`);
    assert.ok(said.two.endsWith(two), `${id}: ${said.two}`);
    for (const sentence of [said.one, said.two]) assert.ok(sentence.includes(quoted), `${id}: ${sentence}`);
    await page.close();
  }
});

test("far below the minimum and at a level of four, at 360 px, in Russian, German, Korean and Portuguese", async () => {
  const levels = process.env.LEVELS_URL;
  for (const id of ["ru", "de", "ko", "pt-br"]) {
    for (const [name, from] of [["win7", shipped], ["third", levels]]) {
      const page = await open(`/${id}/pc-check/report/#id=${scans[name]}`, 360, from);
      const where = `${id} ${name}`;
      // The parts in their in-sentence forms, never their row labels; a
      // level's name in the language's quotes.
      const words = JSON.parse(require("node:fs").readFileSync(new URL(`../../report/strings/${id}.json`, import.meta.url)));
      const headline = await page.textContent(name === "win7" ? "#overall" : "#short");
      for (const [part, label] of Object.entries(words.parts)) {
        if (label !== words.partsInSentence[part]) assert.ok(!headline.includes(label), `${where}: ${headline}`);
      }
      assert.ok(headline.includes(words.partsInSentence.cpu), `${where}: ${headline}`);
      if (name === "third") assert.ok(headline.includes(words.quoted.level.split("{name}")[0]), `${where}: ${headline}`);
      // The levels' labels are given in English and Chinese only: said once.
      assert.equal(await page.isVisible("#vendor-note"), name === "third", `${where}: the vendor's English`);
      assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth) <= 360, `${where}: scrolls sideways`);
      if (process.env.SHOTS) await page.screenshot({ path: `${process.env.SHOTS}/${name === "win7" ? "report-far" : "levels"}-${id}-360.png`, fullPage: true });
      await page.close();
    }
  }
});
