// Shows the service's verdicts on one scan. The service judges (the report
// API answers codes and numbers); this page only words them, per language.
// Every value from the scan is set as text, never as HTML, inside its own
// <bdi>, so no bidirectional control in a field can reorder what is around
// it.

import { $, VERDICTS, element, languageOf } from "./page.mjs";

const TEXTS = {
  en: {
    title: "PC Check report", loading: "Loading the scan…", part: "Part", yours: "Your PC",
    minimum: "Minimum", recommended: "Recommended", verdict: "Verdict", product: "Requirements of",
    rawTitle: "Uploaded JSON", deleteScan: "Delete this scan", deleting: "Deleting…",
    confirm: "Delete this scan for good? The report link will stop working.",
    confirmYes: "Delete", confirmNo: "Keep",
    deleted: "The scan was deleted.", deleteFailed: "The scan could not be deleted: the service cannot be reached. Try again later.",
    checkAgain: "Check this PC again",
    howToCheck: "To check this PC, run the PC Check program (pc-check.exe) on it again: its report opens here.",
    notFound: "No scan was found for this link.",
    failed: "The scan could not be loaded. Try again later.", unknown: "unknown",
    switchFailed: (p) => `The report for ${p} could not be loaded. Try again later.`,
    noSuchProduct: (v) => `No product is named “${v.asked}”: this report is for ${v.shown}.`,
    notDetected: "not detected", showAll: "show all",
    matched: (v) => `judged as ${v.name}`,
    matchedBuiltIn: (v) => `judged as ${v.name}, built into the processor`,
    usable: (usable, installed) => `${usable} GB usable of ${installed} GB`,
    afterDriver: "after the driver",
    os: "Windows", x64: "64-bit (x64)", cpu: "Processor", gpu: "Graphics", ram: "Memory",
    directx: "Direct3D", disk: "Free disk space", yes: "yes", no: "no",
    overall: {
      recommended: (p) => `Your PC meets the recommended requirements of ${p}.`,
      minimum: (p) => `Your PC meets the minimum requirements of ${p}.`,
      below: (p) => `Your PC is below the minimum requirements of ${p}.`,
      compare: (p) => `Your PC meets the requirements of ${p} that could be judged.`,
      unknown: (p) => `Your PC could not be judged against ${p}.`,
    },
    farBelow: (p, parts) => `Your PC is far below the requirements of ${p}: ${parts} are all below the minimum.`,
    lead: {
      tryAgain: "Nothing on this PC could be judged: run the check again. If that happens again, update Windows (Windows Update) and run the check once more.",
      installGraphicsDriver: "Install the driver for your graphics adapter, then run the check again.",
      install64BitWindows: "This PC runs 32-bit Windows: install the 64-bit edition of Windows first.",
    },
    stepsTitle: "What it would take",
    open: (parts) => ` Not judged: ${parts}.`, short: (parts) => `Falls short on: ${parts}.`, list: ", ",
    toRecommended: (parts) => `Below the recommended: ${parts}.`,
    gb: (n) => `${n} GB`, gbOn: (n, v) => `${n} GB on ${v.drive}`, windows: (n) => `Windows ${n}`,
    meter: (part, value, recommended) => `${part}: ${value} GB of ${recommended} GB recommended`,
    levels: { minimum: "the minimum", recommended: "the recommended" },
    advice: {
      addMemory: (a, line) => line.verdict === "below"
        ? `Add at least ${a.toMinimumGB} GB of memory to reach the minimum (${a.toRecommendedGB} GB for the recommended).`
        : `Add ${a.toRecommendedGB} GB of memory to reach the recommended.`,
      addMemoryAfter64Bit: (a, line) => "32-bit Windows uses at most 4 GB of memory: install the 64-bit edition of Windows first, then " + (line.verdict === "below"
        ? `add at least ${a.toMinimumGB} GB of memory to reach the minimum (${a.toRecommendedGB} GB for the recommended).`
        : `add ${a.toRecommendedGB} GB of memory to reach the recommended.`),
      freeDisk: (a, line) => line.verdict === "below"
        ? `Free ${a.toMinimumGB} GB on ${a.drive} to reach the minimum (${a.toRecommendedGB} GB for the recommended).`
        : `Free ${a.toRecommendedGB} GB on ${a.drive} to reach the recommended.`,
      installGraphicsDriver: (a, line) => line.verdict === "unknown"
        ? "The graphics cannot be judged until their driver is installed: install it from the maker of your graphics (NVIDIA, AMD or Intel), then run the check again."
        : "Install or update the graphics driver from the maker of your graphics (NVIDIA, AMD or Intel).",
      upgradeWindows: (a) => `Upgrade to Windows ${a.windows} or later.`,
      install64BitWindows: (a) => a.windows ? `Install the 64-bit edition of Windows ${a.windows} or later.` : "Install the 64-bit edition of Windows.",
      upgradeProcessor: () => "The processor is below the minimum: a faster processor is needed.",
      upgradeGraphics: (a, line) => line.builtIn
        ? "The graphics built into the processor are below the minimum: a graphics card is needed."
        : "The graphics card is below the minimum: a faster graphics card is needed.",
      compareModels: (a, line) => `Compare the model above with ${a.minimum} (the minimum) and ${a.recommended} (the recommended): look each name up in a published benchmark list${line.part === "cpu" ? ", on both its multi-thread and its single-thread score" : ""}. Yours should score at least as high.`,
      laptopProcessor: (a) => `A laptop's processor cannot be replaced: reaching ${T.levels[a.level] ?? T.levels.minimum} takes a laptop with a processor at least as fast as ${a.example}.`,
      laptopGraphics: (a) => `A laptop's graphics cannot be replaced: reaching ${T.levels[a.level] ?? T.levels.minimum} takes a laptop with graphics at least as fast as ${a.example}.`,
    },
    slower: (percent) => `About ${percent} % slower than the minimum.`,
  },
  zh: {
    title: "电脑检测报告", loading: "正在加载检测结果…", part: "项目", yours: "您的电脑",
    minimum: "最低配置", recommended: "推荐配置", verdict: "结论", product: "产品：",
    rawTitle: "上传的 JSON", deleteScan: "删除此检测结果", deleting: "正在删除…",
    confirm: "确定永久删除此检测结果吗？删除后报告链接将失效。", confirmYes: "删除", confirmNo: "保留",
    deleted: "检测结果已删除。", deleteFailed: "无法删除检测结果：无法连接到服务，请稍后再试。",
    checkAgain: "重新检测这台电脑",
    howToCheck: "要检测这台电脑，请在这台电脑上再次运行 PC Check 程序（pc-check.exe），检测报告会在此页面打开。",
    notFound: "找不到此链接对应的检测结果。", failed: "无法加载检测结果，请稍后再试。",
    switchFailed: (p) => `无法加载 ${p} 的检测报告，请稍后再试。`,
    noSuchProduct: (v) => `没有名为“${v.asked}”的产品，以下是按 ${v.shown} 的配置要求判断的结果。`,
    unknown: "未知", notDetected: "未检测到", showAll: "显示全部",
    matched: (v) => `按 ${v.name} 判断`,
    matchedBuiltIn: (v) => `按处理器内置的 ${v.name} 判断`,
    usable: (usable, installed) => `${installed} GB，其中可用 ${usable} GB`,
    afterDriver: "待安装驱动后判断",
    os: "Windows", x64: "64 位（x64）", cpu: "处理器", gpu: "显卡", ram: "内存",
    directx: "Direct3D", disk: "可用磁盘空间", yes: "是", no: "否",
    overall: {
      recommended: (p) => `您的电脑达到 ${p} 的推荐配置。`,
      minimum: (p) => `您的电脑达到 ${p} 的最低配置。`,
      below: (p) => `您的电脑未达到 ${p} 的最低配置。`,
      compare: (p) => `在可判断的项目中，您的电脑达到 ${p} 的配置要求。`,
      unknown: (p) => `无法判断您的电脑是否满足 ${p} 的配置要求。`,
    },
    farBelow: (p, parts) => `您的电脑远低于 ${p} 的配置要求，以下项目均未达到最低配置：${parts}。`,
    lead: {
      tryAgain: "这台电脑的各项均无法判断：请重新运行检测。如果仍然如此，请通过“Windows 更新”（Windows Update）更新系统，然后再运行一次检测。",
      installGraphicsDriver: "请先安装显卡驱动程序，然后重新运行检测。",
      install64BitWindows: "这台电脑运行的是 32 位 Windows：请先安装 64 位版本的 Windows。",
    },
    stepsTitle: "需要做什么",
    open: (parts) => `未判断的项目：${parts}。`, short: (parts) => `未达到最低配置的项目：${parts}。`, list: "、",
    toRecommended: (parts) => `未达到推荐配置的项目：${parts}。`,
    gb: (n) => `${n} GB`, gbOn: (n, v) => `${v.drive} 盘可用 ${n} GB`, windows: (n) => `Windows ${n}`,
    meter: (part, value, recommended) => `${part}：${value} GB，推荐 ${recommended} GB`,
    levels: { minimum: "最低配置", recommended: "推荐配置" },
    advice: {
      addMemory: (a, line) => line.verdict === "below"
        ? `至少增加 ${a.toMinimumGB} GB 内存即可达到最低配置（达到推荐配置需增加 ${a.toRecommendedGB} GB）。`
        : `增加 ${a.toRecommendedGB} GB 内存即可达到推荐配置。`,
      addMemoryAfter64Bit: (a, line) => "32 位 Windows 最多只能使用 4 GB 内存：请先安装 64 位版本的 Windows，然后" + (line.verdict === "below"
        ? `至少增加 ${a.toMinimumGB} GB 内存即可达到最低配置（达到推荐配置需增加 ${a.toRecommendedGB} GB）。`
        : `增加 ${a.toRecommendedGB} GB 内存即可达到推荐配置。`),
      freeDisk: (a, line) => line.verdict === "below"
        ? `在 ${a.drive} 盘上释放 ${a.toMinimumGB} GB 空间即可达到最低配置（达到推荐配置共需释放 ${a.toRecommendedGB} GB）。`
        : `在 ${a.drive} 盘上释放 ${a.toRecommendedGB} GB 空间即可达到推荐配置。`,
      installGraphicsDriver: (a, line) => line.verdict === "unknown"
        ? "安装显卡驱动程序之前无法判断显卡：请从显卡制造商（NVIDIA、AMD 或 Intel）的网站下载并安装驱动程序，然后重新运行检测。"
        : "请安装或更新显卡驱动程序，可从显卡制造商（NVIDIA、AMD 或 Intel）的网站下载。",
      upgradeWindows: (a) => `请升级到 Windows ${a.windows} 或更高版本。`,
      install64BitWindows: (a) => a.windows ? `请安装 64 位版本的 Windows ${a.windows} 或更高版本。` : "请安装 64 位版本的 Windows。",
      upgradeProcessor: () => "处理器未达到最低配置：需要更换更快的处理器。",
      upgradeGraphics: (a, line) => line.builtIn
        ? "处理器内置的核芯显卡未达到最低配置：需要加装独立显卡。"
        : "显卡未达到最低配置：需要更换更快的显卡。",
      compareModels: (a, line) => `请将上面的型号与 ${a.minimum}（最低配置）和 ${a.recommended}（推荐配置）进行比较：在公开的性能排行榜中查找各型号${line.part === "cpu" ? "的多线程和单线程得分" : "的得分"}，您的得分应不低于它们。`,
      laptopProcessor: (a) => `笔记本电脑的处理器无法更换：要达到${T.levels[a.level] ?? T.levels.minimum}，需要一台处理器至少与 ${a.example} 一样快的笔记本电脑。`,
      laptopGraphics: (a) => `笔记本电脑的显卡无法更换：要达到${T.levels[a.level] ?? T.levels.minimum}，需要一台显卡至少与 ${a.example} 一样快的笔记本电脑。`,
    },
    slower: (percent) => `比最低配置慢约 ${percent}%。`,
  },
};
const LANGUAGE = languageOf(TEXTS);
const T = TEXTS[LANGUAGE];
const ID_PATTERN = /^[A-Za-z0-9_-]{43}$/;
const SHOWN_CHARACTERS = 160; // longer values are shortened, the rest one click away
const JUDGED = ["recommended", "minimum", "below"]; // the verdicts a bar is drawn for

// A value from the scan or the vendor's file, isolated; a very long one
// shortened, the whole text behind "show all".
function isolated(text) {
  const value = String(text);
  if ([...value].length <= SHOWN_CHARACTERS) return element("bdi", value);
  const details = element("details", undefined, "long");
  const summary = element("summary");
  summary.append(element("bdi", [...value].slice(0, SHOWN_CHARACTERS).join("") + "…"), " ", element("span", T.showAll, "show-all"));
  details.append(summary, element("bdi", value));
  return details;
}

// The page's words with values from outside in them: `words` is given a
// marker for each of `values` and the markers become the values, each
// isolated. Answers the nodes to append.
function phrase(words, values) {
  const keys = Object.keys(values);
  const text = words(Object.fromEntries(keys.map((key, i) => [key, `\u0000${i}\u0000`])));
  return text.split(/\u0000(\d+)\u0000/).map((piece, i) => i % 2 ? isolated(values[keys[piece]]) : piece);
}

// A display text of the vendor's file: one text, or one per language.
function localized(text) {
  if (typeof text === "string") return text;
  return text[LANGUAGE] ?? text.en ?? Object.values(text)[0] ?? "";
}

const round = (n) => Math.round(n * 10) / 10;
const names = (parts) => parts.map((part) => T[part]).join(T.list);

// The lines drawn as a bar, the requirement each is held against and the
// value the service judges: memory on the nearest whole GB (Windows shows
// 16 GB as 15.9), so that the bar's colour is the verdict's.
const BARS = {
  ram: { requirement: "RamGB", judged: Math.round },
  disk: { requirement: "FreeGB", judged: (gb) => gb },
};

// Where a value falls against minimum and recommended, named for screen readers.
function bar(line, requirements) {
  const { requirement, judged } = BARS[line.part];
  const minimum = requirements.minimum[requirement], recommended = requirements.recommended[requirement];
  const meter = element("meter");
  meter.min = 0;
  meter.max = recommended * 1.5;
  meter.low = minimum;
  meter.high = recommended;
  meter.optimum = recommended * 1.5;
  meter.value = Math.min(judged(line.value), recommended * 1.5);
  meter.setAttribute("aria-label", T.meter(T[line.part], round(line.value), recommended));
  return meter;
}

// Memory as Windows reports it, and what is installed when that is more:
// Windows keeps a little for itself (16 GB shows as 15.7 usable).
function memory(gb) {
  const installed = Math.round(gb);
  return round(gb) === installed ? T.gb(installed) : T.usable(round(gb), installed);
}

// What the scan says for one line (nodes), and the two requirements.
function cells(line, requirements) {
  const min = requirements.minimum, rec = requirements.recommended;
  const value = line.value;
  const plain = (text) => [isolated(text)];
  switch (line.part) {
    case "os": return [plain(value || T.unknown), T.windows(min.WindowsMajor), T.windows(rec.WindowsMajor)];
    case "x64": return [plain(value === null ? T.unknown : value ? T.yes : T.no), T.yes, T.yes];
    case "cpu": return [plain(value || T.unknown), localized(min.CPU), localized(rec.CPU)];
    case "gpu": return [plain(value || T.unknown), localized(min.GPU), localized(rec.GPU)];
    case "ram": return [plain(value === null ? T.unknown : memory(value)), T.gb(min.RamGB), T.gb(rec.RamGB)];
    case "directx": return [plain(value || (line.verdict === "below" ? T.notDetected : T.unknown)), min.DirectX, rec.DirectX];
    case "disk": return [value === null ? plain(T.unknown)
      : line.drive ? phrase((v) => T.gbOn(round(value), v), { drive: line.drive }) : plain(T.gb(round(value))),
    T.gb(min.FreeGB), T.gb(rec.FreeGB)];
  }
  return [[], "", ""];
}

// The advice on a line in words; none when the page has no words for its code.
function adviceNodes(line, requirements) {
  const advice = line.advice;
  const words = advice && T.advice[advice.code];
  if (!words) return [];
  // A laptop's part is replaced by another laptop: one at least as fast as
  // the level's own text says. A part to compare is compared with both.
  const field = line.part === "gpu" ? "GPU" : "CPU";
  const level = requirements[advice.level] ?? requirements.minimum;
  const values = { drive: advice.drive ?? "", example: localized(level[field] ?? ""),
    minimum: localized(requirements.minimum[field] ?? ""), recommended: localized(requirements.recommended[field] ?? "") };
  return phrase((v) => words({ ...advice, ...v }, line), values);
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
function renderLine(line, requirements, folded, waiting) {
  const [yours, minimum, recommended] = cells(line, requirements);
  const row = element("tr");
  row.dataset.part = line.part;
  row.dataset.verdict = line.verdict;
  const labels = [T[line.part], T.yours, T.minimum, T.recommended, T.verdict];
  const own = element("td");
  own.append(...yours);
  if (line.matched && line.verdict !== "compare") {
    const matched = element("small", undefined, "matched");
    matched.append(...phrase(line.builtIn ? T.matchedBuiltIn : T.matched, { name: line.matched }));
    own.append(matched);
  }
  if (BARS[line.part] && line.value !== null && JUDGED.includes(line.verdict)) own.append(bar(line, requirements));
  // How far a processor or graphics card below the minimum falls short.
  if (line.verdict === "below" && line.relative?.to === "minimum" && line.relative.share < 1) {
    const slower = element("small", T.slower(Math.max(1, Math.round(100 * (1 - line.relative.share)))), "relative");
    own.append(slower);
  }
  const advice = folded ? null : adviceElement("small", line, requirements);
  if (advice) own.append(advice);
  // Graphics and Direct3D that wait on the driver are judged after it.
  const afterDriver = waiting && line.verdict === "unknown" && (line.part === "gpu" || line.part === "directx");
  const verdict = element("td", afterDriver ? T.afterDriver : VERDICTS[LANGUAGE][line.verdict], `verdict ${line.verdict}`);
  const tds = [element("td", T[line.part]), own, element("td"), element("td"), verdict];
  tds[2].append(isolated(minimum));
  tds[3].append(isolated(recommended));
  tds.forEach((td, i) => { td.dataset.label = labels[i]; row.append(td); });
  return row;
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
  if (far) return summary.replaceChildren(T.farBelow(report.product, names(report.lead.parts ?? report.short)));
  summary.replaceChildren(T.overall[report.overall](report.product));
  if (report.open.length && report.overall !== "unknown") summary.append(T.open(names(report.open)));
}

function renderShortfalls(report, far) {
  const toRecommended = report.toRecommended ?? [];
  const short = $("short");
  short.className = "";
  short.textContent = "";
  if (far) return;
  if (report.short.length) {
    short.className = "below";
    short.textContent = T.short(names(report.short));
  } else if (toRecommended.length && report.overall !== "unknown") {
    short.className = "minimum";
    short.textContent = T.toRecommended(names(toRecommended));
  }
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
  const lead = report.lead ?? null;
  const far = lead?.code === "farBelow";
  renderLead(far ? null : lead);
  renderSummary(report, far);
  renderShortfalls(report, far);
  const folded = renderSteps(report, far);
  const gpu = report.lines.find((line) => line.part === "gpu");
  const waiting = gpu?.verdict === "unknown" && gpu.advice?.code === "installGraphicsDriver";
  $("lines").replaceChildren(...report.lines.map((line) => renderLine(line, report.requirements, folded, waiting)));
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
  if (asked && asked !== report.product) say(phrase(T.noSuchProduct, { asked, shown: report.product }));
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
  if (!report) say(T.switchFailed(product));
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
    return say([T.deleted, " ", again], true);
  }
  button.disabled = false;
  button.textContent = T.deleteScan;
  say(T.deleteFailed, true);
}

function start() {
  document.title = T.title;
  $("title").textContent = T.title;
  for (const [cell, key] of [["h-part", "part"], ["h-yours", "yours"], ["h-minimum", "minimum"],
    ["h-recommended", "recommended"], ["h-verdict", "verdict"], ["raw-title", "rawTitle"],
    ["delete", "deleteScan"], ["product-label", "product"], ["confirm-text", "confirm"],
    ["confirm-yes", "confirmYes"], ["confirm-no", "confirmNo"], ["steps-title", "stepsTitle"]]) {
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
