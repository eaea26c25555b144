// The audience page of a product that states its own levels, in Debian's
// Chromium against the real service. The service test passes SERVICE_URL,
// TOKEN and CHROMIUM_FLAGS (JSON) and has uploaded, as yesterday's, six
// scans of four-levels.json's product with labels in Brazilian Portuguese
// too: three at "High · 1440p" that memory alone keeps from "Ultra · 4K".
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");
const origin = process.env.SERVICE_URL;
let browser;

before(async () => {
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: JSON.parse(process.env.CHROMIUM_FLAGS) });
});
after(async () => browser && browser.close());

async function heldBack(path) {
  const page = await browser.newPage();
  await page.goto(`${origin}${path}`);
  await page.fill("#token", process.env.TOKEN);
  await page.click("#show");
  const words = page.locator('section[data-section="levels"] p.held-back').first();
  await words.waitFor({ timeout: 20000 });
  const text = await words.textContent();
  await page.close();
  return text;
}

test("a level's sentence names the vendor's labels in the page's language and quotes, and the part as a sentence does", async () => {
  for (const [path, words] of [
    ["/pc-check/audience/", ["“High · 1440p”", "“Ultra · 4K”", ": memory,"]],
    ["/pt-br/pc-check/audience/", ["“PT High · 1440p”", "“PT Ultra · 4K”", ": memória,"]],
    ["/zh/pc-check/audience/", ["“高 · 1440p”", "“极致 · 4K”", "：内存，"]],
  ]) {
    const text = await heldBack(path);
    for (const word of words) assert.ok(text.includes(word), `${path}: ${text}`);
  }
});
