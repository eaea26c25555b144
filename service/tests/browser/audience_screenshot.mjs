// Signs in to the audience page and saves a full-page screenshot of what
// it shows: the figures, or the line that says why there are none.
// usage: node audience_screenshot.mjs PAGE_URL TOKEN OUT.png [WIDTH [HEIGHT]],
// with Chromium's flags as JSON in CHROMIUM_FLAGS; the URL may name another
// host, mapped by the flags. WIDTH is the screen's, in CSS pixels (1100
// unless given); with HEIGHT, only the first screen of that height is saved.
import { createRequire } from "node:module";

const { chromium } = createRequire(import.meta.url)("playwright-core");
const [url, token, out, width = "1100", height] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: JSON.parse(process.env.CHROMIUM_FLAGS) });
try {
  const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height ?? 900) },
    ignoreHTTPSErrors: true });
  await page.goto(url);
  await page.fill("#token", token);
  const answered = page.waitForResponse((response) => response.url().includes("/api/device-check/audience"));
  await page.click("#show");
  await answered;
  await page.waitForFunction(() => document.querySelector("#status").textContent.length > 12);
  await page.screenshot({ path: out, fullPage: !height });
} finally {
  await browser.close();
}
