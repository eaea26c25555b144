// Shows the service's verdicts on one scan. The service judges (the report
// API answers codes and numbers); this page only words them, per language.
// Every value from the scan is set as text, never as HTML, inside its own
// <bdi>, so no bidirectional control in a field can reorder what is around
// it.

import { $, element, rememberLanguage } from "./page.mjs";
import { reportPath } from "./language.mjs";
import { LANGUAGE, PERCENT, T, TAG, drive, fill, isolated, level as quotedLevel, localized, partNames as names, phrase,
  product as quotedProduct, vendor } from "./report-words.mjs";

const ID_PATTERN = /^[A-Za-z0-9_-]{43}$/;

const gb = (n) => fill(T.gb, { n });

// The lines drawn as a bar, the requirement each is held against and the
// figure the service judged (memory installed, free space in whole GB), so
// that the bar's colour is the verdict's.
const BARS = {
  ram: { requirement: "RamGB", judged: (figures) => figures.installedGB },
  disk: { requirement: "FreeGB", judged: (figures) => figures.freeGB },
};

// Where a value falls against minimum and recommended, named for screen readers.
function bar(line, requirements) {
  const { requirement, judged } = BARS[line.part];
  const minimum = requirements.minimum[requirement], recommended = requirements.recommended[requirement];
  const value = judged(line.judged);
  const meter = element("meter");
  meter.min = 0;
  meter.max = recommended * 1.5;
  meter.low = minimum;
  meter.high = recommended;
  meter.optimum = recommended * 1.5;
  meter.value = Math.min(value, recommended * 1.5);
  meter.setAttribute("aria-label", fill(T.meter, { part: T.parts[line.part], value, recommended }));
  return meter;
}

// Memory as Windows reports it, and what is installed when that is more:
// Windows keeps a little for itself (16 GB shows as 15.7 usable).
function memory({ installedGB, usableGB }) {
  return usableGB === installedGB ? gb(installedGB) : fill(T.usable, { usable: usableGB, installed: installedGB });
}

// What a level asks of one part, in words.
function asked(part, level) {
  switch (part) {
    case "os": return fill(T.windows, { n: String(level.WindowsMajor) });
    case "x64": return T.yes;
    case "cpu": return localized(level.CPU);
    case "gpu": return localized(level.GPU);
    case "ram": return gb(level.RamGB);
    case "directx": return level.DirectX;
    case "disk": return gb(level.FreeGB);
  }
  return "";
}

// What the scan says for one line (nodes).
function yours(line) {
  const value = line.value;
  const plain = (text) => [isolated(text)];
  switch (line.part) {
    case "os": case "cpu": case "gpu": return plain(value || T.unknown);
    case "x64": return plain(line.judged?.architecture === "arm64" ? T.windowsOnArm
      : value === null ? T.unknown : value ? T.yes : T.no);
    case "ram": return plain(line.judged ? memory(line.judged) : T.unknown);
    case "directx": return plain(value || (line.verdict === "below" ? T.notDetected : T.unknown));
    case "disk": return !line.judged ? plain(T.unknown)
      : line.drive ? phrase(T.gbOn, { drive: drive(line.drive) }, { n: line.judged.freeGB }) : plain(gb(line.judged.freeGB));
  }
  return [];
}

// The levels the table shows a column for: the product's own, else the
// minimum and the recommended.
function shownLevels(report) {
  if (report.levels) return report.requirements.levels.map((level, i) => ({ ...level, label: localized(report.levels[i].label) }));
  return [{ ...report.requirements.minimum, label: T.minimum }, { ...report.requirements.recommended, label: T.recommended }];
}

// The words of a line's advice: some codes read one way or another as the
// line stands. None when the page has no words for the code.
function adviceWords(line) {
  const advice = line.advice;
  const words = advice && T.advice[advice.code];
  if (!words) return null;
  switch (advice.code) {
    case "addMemory": case "addMemoryAfter64Bit": case "freeDisk":
      return words[line.verdict === "below" ? "below" : "minimum"];
    case "installGraphicsDriver": return words[line.verdict === "unknown" ? "waiting" : "update"];
    case "install64BitWindows": return advice.windows ? T.advice.install64BitWindowsVersion : words;
    case "upgradeGraphics": return words[line.builtIn ? "builtIn" : "card"];
    case "compareModels": return words[line.part];
  }
  return typeof words === "string" ? words : null;
}

// The advice on a line in words; none when the page has no words for its code.
function adviceNodes(line, requirements) {
  const advice = line.advice;
  const words = adviceWords(line);
  if (!words) return [];
  // A laptop's part is replaced by another laptop: one at least as fast as
  // the level's own text says. A part to compare is compared with both.
  const field = line.part === "gpu" ? "GPU" : "CPU";
  const level = requirements[advice.level] ?? requirements.minimum;
  const values = { drive: drive(advice.drive ?? ""), example: localized(level[field] ?? ""),
    minimum: localized(requirements.minimum[field] ?? ""), recommended: localized(requirements.recommended[field] ?? "") };
  const numbers = { toMinimumGB: advice.toMinimumGB, toRecommendedGB: advice.toRecommendedGB,
    windows: String(advice.windows ?? ""), level: T.levels[advice.level] ?? T.levels.minimum };
  return phrase(words, values, numbers);
}

function adviceElement(tag, line, requirements) {
  const nodes = adviceNodes(line, requirements);
  if (!nodes.length) return null;
  const advice = element(tag, undefined, "advice");
  advice.dataset.part = line.part;
  advice.dataset.advice = line.advice.code;
  advice.append(...nodes);
  return advice;
}

// One row of the table; `folded`: its advice is listed under the headline
// instead.
function renderLine(line, report, folded, waiting) {
  const requirements = report.requirements;
  const levels = shownLevels(report);
  const row = element("tr");
  row.dataset.part = line.part;
  row.dataset.verdict = line.verdict;
  const labels = [T.parts[line.part], T.yours, ...levels.map((level) => level.label), T.verdict];
  const own = element("td");
  own.append(...yours(line));
  if (line.matched && line.verdict !== "compare") {
    const matched = element("small", undefined, "matched");
    matched.append(...phrase(line.builtIn ? T.matchedBuiltIn : T.matched, { name: line.matched }));
    own.append(matched);
  }
  // What the verdict rests on: games that measured the part, or a synthetic
  // benchmark (converted to games by the part's design, or alone).
  if (line.evidence && T.evidence[line.evidence.kind]) own.append(element("small", T.evidence[line.evidence.kind], "evidence"));
  if (BARS[line.part] && line.judged) own.append(bar(line, requirements));
  // How far a processor or graphics card below the minimum falls short.
  if (line.verdict === "below" && line.relative?.to === "minimum" && line.relative.share < 1) {
    const percent = PERCENT.format(Math.max(1, Math.round(100 * (1 - line.relative.share))) / 100);
    const slower = element("small", fill(T.slower, { percent }), "relative");
    own.append(slower);
  }
  const advice = folded ? null : adviceElement("small", line, requirements);
  if (advice) own.append(advice);
  // Graphics and Direct3D that wait on the driver are judged after it.
  const afterDriver = waiting && line.verdict === "unknown" && (line.part === "gpu" || line.part === "directx");
  const verdict = element("td", afterDriver ? T.afterDriver : verdictWords(line, report), `verdict ${line.verdict}`);
  const asks = levels.map((level) => {
    const cell = element("td");
    cell.append(isolated(asked(line.part, level)));
    return cell;
  });
  const tds = [element("td", T.parts[line.part]), own, ...asks, verdict];
  tds.forEach((td, i) => { td.dataset.label = labels[i]; row.append(td); });
  return row;
}

// A line's verdict: for a product that states its levels, the highest
// its part reaches.
function verdictWords(line, report) {
  if (!report.levels || line.level === undefined) return T.verdicts[line.verdict];
  if (line.level === null) return T.verdicts.below;
  return levelLabel(report, line.level);
}

const levelLabel = (report, id) => localized(report.levels.find((level) => level.id === id)?.label ?? id);

// The table's head: one column for each level shown.
function renderHead(report) {
  const heads = [T.part, T.yours, ...shownLevels(report).map((level) => level.label), T.verdict];
  $("head").replaceChildren(...heads.map((text) => element("th", text)));
}

// What the headline says first: a step that comes before everything else.
function renderLead(lead) {
  const first = $("lead");
  const words = lead && T.lead[lead.code];
  first.hidden = !words;
  first.dataset.lead = words ? lead.code : "";
  first.textContent = words || "";
}

// The verdict on the whole PC and the parts that hold it back. Far below
// the minimum, one line says so and names the parts.
function renderSummary(report, far) {
  const summary = $("overall");
  summary.dataset.overall = report.overall;
  summary.className = report.overall;
  // A product that states its levels: the highest the PC meets.
  if (report.levels && report.level) {
    const index = report.levels.findIndex((level) => level.id === report.level);
    summary.className = index > 0 ? "recommended" : "minimum";
    summary.replaceChildren(...phrase(T.tiers.runs,
      { product: quotedProduct(report.product), level: quotedLevel(levelLabel(report, report.level)) }));
    if (report.open.length) summary.append(fill(T.open, { parts: names(report.open) }));
    return;
  }
  if (far) return summary.replaceChildren(...phrase(T.farBelow, { product: quotedProduct(report.product) }, { parts: names(report.lead.parts ?? report.short) }));
  summary.replaceChildren(...phrase(T.overall[report.overall], { product: quotedProduct(report.product) }));
  if (report.open.length && report.overall !== "unknown") summary.append(fill(T.open, { parts: names(report.open) }));
}

function renderShortfalls(report, far) {
  const toRecommended = report.toRecommended ?? [];
  const short = $("short");
  short.className = "";
  short.textContent = "";
  if (far) return;
  if (report.levels && report.level) return renderNext(report);
  if (report.short.length) {
    short.className = "below";
    short.textContent = fill(T.short, { parts: names(report.short) });
  } else if (toRecommended.length && report.overall !== "unknown") {
    short.className = "minimum";
    short.textContent = fill(T.toRecommended, { parts: names(toRecommended) });
  }
}

// What keeps a PC from the level above its own: one part and how far, or
// the parts.
function renderNext(report) {
  const next = report.next;
  if (!next) return;
  const short = $("short");
  short.className = "minimum";
  const level = quotedLevel(levelLabel(report, next.level));
  const part = T.partsInSentence[next.parts[0]];
  let nodes;
  if (next.parts.length > 1) nodes = phrase(T.tiers.nextParts, { level }, { parts: names(next.parts) });
  else if (next.share !== undefined) nodes = phrase(T.tiers.nextSlower, { level }, { part, percent: PERCENT.format(Math.max(0.01, 1 - next.share)) });
  else if (next.missingGB !== undefined) nodes = phrase(T.tiers.nextShort, { level }, { part, n: next.missingGB });
  else nodes = phrase(T.tiers.next, { level }, { part });
  short.replaceChildren(...nodes);
}

// Far below the minimum: the advice of every line, in the order to follow
// it, folded under one summary.
// Answers whether any advice was listed there.
function renderSteps(report, far) {
  const lines = Object.fromEntries(report.lines.map((line) => [line.part, line]));
  const steps = far ? (report.steps ?? []).filter((part) => lines[part]) : [];
  $("step-list").replaceChildren(...steps.map((part) => adviceElement("li", lines[part], report.requirements)).filter(Boolean));
  $("steps").hidden = !$("step-list").childElementCount;
  return !$("steps").hidden;
}

function renderReport(report) {
  vendor.english = false;
  const lead = report.lead ?? null;
  const far = lead?.code === "farBelow";
  renderLead(far ? null : lead);
  renderSummary(report, far);
  renderShortfalls(report, far);
  const folded = renderSteps(report, far);
  const gpu = report.lines.find((line) => line.part === "gpu");
  const waiting = gpu?.verdict === "unknown" && gpu.advice?.code === "installGraphicsDriver";
  renderHead(report);
  $("lines").replaceChildren(...report.lines.map((line) => renderLine(line, report, folded, waiting)));
  $("vendor-note").hidden = !vendor.english;
  const select = $("product");
  select.replaceChildren(...report.products.map((name) => element("option", name)));
  select.value = report.product;
  $("choice").hidden = report.products.length < 2;
}

// The raw document indented, each JSON string in its own isolate; a
// document that does not parse, as it is.
function renderRaw(raw) {
  let text = raw;
  try {
    text = JSON.stringify(JSON.parse(raw), null, 2);
  } catch {
    // Shown as stored.
  }
  const panel = $("raw");
  panel.replaceChildren();
  let last = 0;
  for (const match of text.matchAll(/"(?:[^"\\]|\\.)*"/g)) {
    panel.append(text.slice(last, match.index), element("bdi", match[0]));
    last = match.index + match[0].length;
  }
  panel.append(text.slice(last));
}

function fragment() {
  return new URLSearchParams(location.hash.slice(1));
}

// Says `content` (text, or nodes) in the status line.
function say(content, focus = false) {
  const status = $("status");
  status.replaceChildren(...[content].flat());
  if (focus) status.focus();
}

async function fetchReport(id, product) {
  const query = product ? `?for=${encodeURIComponent(product)}` : "";
  return fetch(`/api/device-check/scans/${id}/report${query}`, { cache: "no-store" });
}

// The service judges an unknown product's name as its first product: said,
// with the one shown.
function sayProduct(asked, report) {
  if (asked && asked !== report.product) say(phrase(T.noSuchProduct, { asked, shown: quotedProduct(report.product) }));
  else say("");
}

function showJudged(shown) {
  const judged = $("judged");
  judged.hidden = !shown;
  judged.removeAttribute("aria-busy");
}

// Loads the scan the fragment names and shows it; called again whenever
// the fragment changes.
let shown = 0; // the latest load: an older one that answers late is dropped
async function load() {
  const load = ++shown;
  const params = fragment();
  const id = params.get("id") || "";
  $("report").hidden = true;
  $("confirm").hidden = true;
  if (!ID_PATTERN.test(id)) return params.has("new") && !params.has("id") ? say(T.howToCheck, true) : say(T.notFound);
  say(T.loading);
  try {
    const [scanResponse, reportResponse] = await Promise.all([
      fetch(`/api/device-check/scans/${id}`, { cache: "no-store" }),
      fetchReport(id, params.get("for")),
    ]);
    if (load !== shown) return;
    if (scanResponse.status === 404 || reportResponse.status === 404) return say(T.notFound);
    if (!scanResponse.ok || !reportResponse.ok) throw new Error(String(reportResponse.status));
    const [raw, report] = [await scanResponse.text(), await reportResponse.json()];
    if (load !== shown) return;
    renderReport(report);
    renderRaw(raw);
    showJudged(true);
    const button = $("delete");
    button.disabled = false;
    button.textContent = T.deleteScan;
    sayProduct(params.get("for"), report);
    $("report").hidden = false;
  } catch (error) {
    if (load === shown) say(T.failed);
  }
}

// Judges the scan against the product chosen. Until the answer comes the
// report shown is marked busy; without an answer it is hidden, so that no
// verdict stands under the name of a product it was not judged for.
async function chooseProduct() {
  const load = ++shown;
  // The choice lives in the fragment, so the link can be shared.
  const params = fragment();
  const product = $("product").value;
  params.set("for", product);
  history.replaceState(null, "", `#${params}`);
  $("judged").setAttribute("aria-busy", "true");
  say("");
  let report = null;
  try {
    const response = await fetchReport(params.get("id"), product);
    if (response.ok) report = await response.json();
  } catch (error) {
    // The service cannot be reached: said below.
  }
  if (load !== shown) return;
  if (report) renderReport(report);
  showJudged(Boolean(report));
  if (!report) say(phrase(T.switchFailed, { product: quotedProduct(product) }));
}

function closeConfirm() {
  $("confirm").hidden = true;
  $("delete").focus();
}

async function removeScan() {
  const id = fragment().get("id");
  const button = $("delete");
  $("confirm").hidden = true;
  button.disabled = true;
  button.textContent = T.deleting;
  let response = null;
  try {
    response = await fetch(`/api/device-check/scans/${id}`, { method: "DELETE" });
  } catch (error) {
    // The service cannot be reached: said below.
  }
  // A 404 after our own request: an earlier attempt got through and its
  // answer was lost. Either way the scan is gone.
  if (response && (response.ok || response.status === 404)) {
    $("report").hidden = true;
    const again = element("a", T.checkAgain);
    again.href = `${location.pathname}#new`;
    return say([T.deleted, element("br"), again], true);
  }
  button.disabled = false;
  button.textContent = T.deleteScan;
  say(T.deleteFailed, true);
}

// Another language, remembered on this browser: its own page, the same scan.
function switchLanguage() {
  const id = $("language").value;
  rememberLanguage(id);
  location.assign(reportPath(id) + location.hash);
}

function start() {
  document.documentElement.lang = TAG;
  document.title = T.title;
  $("title").textContent = T.title;
  $("language").value = LANGUAGE;
  $("language").addEventListener("change", switchLanguage);
  for (const [cell, key] of [["raw-title", "rawTitle"],
    ["delete", "deleteScan"], ["product-label", "product"], ["confirm-text", "confirm"],
    ["confirm-yes", "confirmYes"], ["confirm-no", "confirmNo"], ["steps-title", "stepsTitle"],
    ["language-label", "language"], ["vendor-note", "vendorEnglish"]]) {
    $(cell).textContent = T[key];
  }
  $("product").addEventListener("change", chooseProduct);
  $("delete").addEventListener("click", () => {
    $("confirm").hidden = false;
    $("confirm-no").focus();
  });
  $("confirm-no").addEventListener("click", closeConfirm);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !$("confirm").hidden) closeConfirm();
  });
  $("confirm-yes").addEventListener("click", removeScan);
  window.addEventListener("hashchange", load);
  load();
}

start();
