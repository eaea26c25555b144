// Opens the report page for one scan in Debian's Chromium, clicks the delete
// button and waits for the page to confirm. Usage: node delete_scan.js URL,
// with Chromium's flags as a JSON list in CHROMIUM_FLAGS.
const { chromium } = require("playwright-core");

(async () => {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: JSON.parse(process.env.CHROMIUM_FLAGS),
  });
  try {
    const page = await browser.newPage();
    await page.goto(process.argv[2]);
    await page.locator("#delete").click({ timeout: 20000 });
    await page.locator("#status", { hasText: "The scan was deleted." }).waitFor({ timeout: 20000 });
    console.log(await page.locator("#status").textContent());
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
