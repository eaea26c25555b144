// Shows one scan beside the requirements of the chosen product. Every value
// from the scan is set as text, never as HTML, inside its own <bdi>, so no
// bidirectional control in a field can reorder what is around it.
import { headline, judgeScan, requirementsProblem } from "./verdict.mjs";

const TEXTS = {
  en: {
    title: "PC Check report", loading: "Loading the scan…", part: "Part", yours: "Your PC",
    minimum: "Minimum", recommended: "Recommended", verdict: "Verdict", product: "Requirements of",
    rawTitle: "Uploaded JSON", deleteScan: "Delete this scan", deleted: "The scan was deleted.",
    notFound: "No scan was found for this link.",
    failed: "The scan could not be loaded. Try again later.", unknown: "unknown",
    notDetected: "not detected", driverHint: "A graphics driver update may help.",
    matched: (name) => `judged as ${name}`,
    os: "Windows", x64: "64-bit (x64)", cpu: "Processor", gpu: "Graphics", ram: "Memory",
    directx: "Direct3D", disk: "Free disk space", yes: "yes", no: "no",
    verdicts: { recommended: "recommended", minimum: "minimum met", below: "below minimum",
      unknown: "unknown", compare: "compare yourself" },
    overall: {
      recommended: (p) => `Your PC meets the recommended requirements of ${p}.`,
      minimum: (p) => `Your PC meets the minimum requirements of ${p}.`,
      below: (p) => `Your PC is below the minimum requirements of ${p}.`,
      compare: (p) => `Your PC meets the requirements of ${p} that could be judged.`,
      unknown: (p) => `Your PC could not be judged against ${p}.`,
    },
    open: (parts) => ` Not judged: ${parts}.`, list: ", ",
    gb: (n) => `${n} GB`, windows: (n) => `Windows ${n}`,
  },
  zh: {
    title: "电脑检测报告", loading: "正在加载检测结果…", part: "项目", yours: "您的电脑",
    minimum: "最低配置", recommended: "推荐配置", verdict: "结论", product: "配置要求：",
    rawTitle: "上传的 JSON", deleteScan: "删除此检测结果", deleted: "检测结果已删除。",
    notFound: "找不到此链接对应的检测结果。", failed: "无法加载检测结果，请稍后再试。",
    unknown: "未知", notDetected: "未检测到", driverHint: "更新显卡驱动程序可能会有帮助。",
    matched: (name) => `按 ${name} 判断`,
    os: "Windows", x64: "64 位 (x64)", cpu: "处理器", gpu: "显卡", ram: "内存",
    directx: "Direct3D", disk: "可用磁盘空间", yes: "是", no: "否",
    verdicts: { recommended: "达到推荐", minimum: "达到最低", below: "低于最低",
      unknown: "未知", compare: "请自行比较" },
    overall: {
      recommended: (p) => `您的电脑达到 ${p} 的推荐配置。`,
      minimum: (p) => `您的电脑达到 ${p} 的最低配置。`,
      below: (p) => `您的电脑低于 ${p} 的最低配置。`,
      compare: (p) => `在可判断的项目中，您的电脑达到 ${p} 的配置要求。`,
      unknown: (p) => `无法判断您的电脑是否满足 ${p} 的配置要求。`,
    },
    open: (parts) => `未判断的项目：${parts}。`, list: "、",
    gb: (n) => `${n} GB`, windows: (n) => `Windows ${n}`,
  },
};
const LANGUAGE = TEXTS[document.documentElement.lang] ? document.documentElement.lang : "en";
const T = TEXTS[LANGUAGE];
const ID_PATTERN = /^[A-Za-z0-9_-]{43}$/;

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// A value from the scan or the vendor's file, isolated.
function isolated(text) {
  return element("bdi", text);
}

// A display text of the vendor's file: one text, or one per language.
function localized(text) {
  if (typeof text === "string") return text;
  return text[LANGUAGE] ?? text.en ?? Object.values(text)[0] ?? "";
}

const round = (n) => Math.round(n * 10) / 10;

// Where a value falls against minimum and recommended.
function bar(value, minimum, recommended) {
  const meter = element("meter");
  meter.min = 0;
  meter.max = recommended * 1.5;
  meter.low = minimum;
  meter.high = recommended;
  meter.optimum = recommended * 1.5;
  meter.value = Math.min(value, recommended * 1.5);
  return meter;
}

// The cells of one line: what the scan says, and the two requirements.
function cells(line, scan, product) {
  const min = product.minimum, rec = product.recommended;
  const inventoryRead = typeof scan.OS === "string" && scan.OS !== "";
  switch (line.part) {
    case "os": return [inventoryRead ? scan.OS : T.unknown, T.windows(min.WindowsMajor), T.windows(rec.WindowsMajor)];
    case "x64": return [inventoryRead ? (scan.NativeX64 ? T.yes : T.no) : T.unknown, T.yes, T.yes];
    case "cpu": return [scan.CPU || T.unknown, localized(min.CPU), localized(rec.CPU)];
    case "gpu": return [scan.GPU || T.unknown, localized(min.GPU), localized(rec.GPU)];
    case "ram": return [scan.RamGB > 0 ? T.gb(round(scan.RamGB)) : T.unknown, T.gb(min.RamGB), T.gb(rec.RamGB)];
    case "directx": return [scan.DirectX || (line.verdict === "below" ? T.notDetected : T.unknown), localized(min.DirectX), localized(rec.DirectX)];
    case "disk": return [line.value === null ? T.unknown : T.gb(round(line.value)), T.gb(min.FreeGB), T.gb(rec.FreeGB)];
  }
  return [];
}

function renderLines(scan, product) {
  const lines = judgeScan(scan, product);
  const body = document.getElementById("lines");
  body.replaceChildren();
  for (const line of lines) {
    const [yours, minimum, recommended] = cells(line, scan, product);
    const row = element("tr");
    row.dataset.part = line.part;
    row.dataset.verdict = line.verdict;
    const labels = [T[line.part], T.yours, T.minimum, T.recommended, T.verdict];
    const own = element("td");
    own.append(isolated(yours));
    if (line.matched && line.verdict !== "compare") own.append(element("small", T.matched(line.matched), "matched"));
    if (line.part === "ram" && scan.RamGB > 0) own.append(bar(scan.RamGB, product.minimum.RamGB, product.recommended.RamGB));
    if (line.part === "disk" && line.value !== null) own.append(bar(line.value, product.minimum.FreeGB, product.recommended.FreeGB));
    if (line.part === "directx" && line.verdict === "below") own.append(element("small", T.driverHint, "hint"));
    const verdict = element("td", T.verdicts[line.verdict], `verdict ${line.verdict}`);
    const tds = [element("td", T[line.part]), own, element("td"), element("td"), verdict];
    tds[2].append(isolated(minimum));
    tds[3].append(isolated(recommended));
    tds.forEach((td, i) => { td.dataset.label = labels[i]; row.append(td); });
    body.append(row);
  }
  const { overall, open } = headline(lines);
  const summary = document.getElementById("overall");
  summary.dataset.overall = overall;
  summary.className = overall;
  summary.replaceChildren(T.overall[overall](product.name));
  if (open.length && overall !== "unknown") summary.append(T.open(open.map((part) => T[part]).join(T.list)));
}

// The raw document, each JSON string in its own isolate.
function renderRaw(raw) {
  const panel = document.getElementById("raw");
  panel.replaceChildren();
  let last = 0;
  for (const match of raw.matchAll(/"(?:[^"\\]|\\.)*"/g)) {
    panel.append(raw.slice(last, match.index), isolated(match[0]));
    last = match.index + match[0].length;
  }
  panel.append(raw.slice(last));
}

function fragment() {
  return new URLSearchParams(location.hash.slice(1));
}

function render(id, raw, scan, requirements) {
  for (const [cell, key] of [["h-part", "part"], ["h-yours", "yours"], ["h-minimum", "minimum"],
    ["h-recommended", "recommended"], ["h-verdict", "verdict"], ["raw-title", "rawTitle"],
    ["delete", "deleteScan"], ["product-label", "product"]]) {
    document.getElementById(cell).textContent = T[key];
  }
  const products = requirements.products;
  const chosen = () => products.find((p) => p.name === fragment().get("for")) || products[0];
  const select = document.getElementById("product");
  for (const product of products) select.append(element("option", product.name));
  select.value = chosen().name;
  document.getElementById("choice").hidden = products.length < 2;
  select.addEventListener("change", () => {
    // The choice lives in the fragment, so the link can be shared.
    const params = fragment();
    params.set("for", select.value);
    history.replaceState(null, "", `#${params}`);
    renderLines(scan, chosen());
  });
  renderLines(scan, chosen());
  renderRaw(raw);
  document.getElementById("delete").addEventListener("click", () => removeScan(id));
  document.getElementById("status").textContent = "";
  document.getElementById("report").hidden = false;
}

async function removeScan(id) {
  const response = await fetch(`/api/device-check/scans/${id}`, { method: "DELETE" });
  const status = document.getElementById("status");
  status.textContent = response.ok ? T.deleted : T.failed;
  if (response.ok) document.getElementById("report").hidden = true;
}

async function main() {
  document.title = T.title;
  document.getElementById("title").textContent = T.title;
  const status = document.getElementById("status");
  status.textContent = T.loading;
  const id = fragment().get("id") || "";
  if (!ID_PATTERN.test(id)) {
    status.textContent = T.notFound;
    return;
  }
  try {
    const [scanResponse, requirementsResponse] = await Promise.all([
      fetch(`/api/device-check/scans/${id}`, { cache: "no-store" }),
      fetch("/pc-check/requirements.json", { cache: "no-store" }),
    ]);
    if (scanResponse.status === 404) {
      status.textContent = T.notFound;
      return;
    }
    if (!scanResponse.ok || !requirementsResponse.ok) throw new Error(String(scanResponse.status));
    const raw = await scanResponse.text();
    const requirements = await requirementsResponse.json();
    if (requirementsProblem(requirements)) throw new Error("requirements");
    render(id, raw, JSON.parse(raw).hardware, requirements);
  } catch (error) {
    status.textContent = T.failed;
  }
}

main();
