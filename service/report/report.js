"use strict";
// Shows one scan beside the requirements. Every value from the scan is set
// as text, never as HTML.

const TEXTS = {
  en: {
    title: "PC Check report", loading: "Loading the scan…", part: "Part", yours: "Your PC", minimum: "Minimum", recommended: "Recommended",
    verdict: "Verdict", rawTitle: "Uploaded JSON", deleteScan: "Delete this scan",
    deleted: "The scan was deleted.", notFound: "No scan was found for this link.",
    failed: "The scan could not be loaded. Try again later.", unknown: "unknown",
    os: "Windows", x64: "64-bit (x64)", cpu: "Processor", gpu: "Graphics",
    ram: "Memory", directx: "Direct3D", disk: "Free disk space", yes: "yes", no: "no",
    vRecommended: "recommended", vMinimum: "minimum met", vBelow: "below minimum",
    vUnknown: "unknown", vInfo: "compare yourself",
    allRecommended: "Your PC meets the recommended requirements.",
    allMinimum: "Your PC meets the minimum requirements.",
    someBelow: "Your PC is below the minimum requirements.",
    someUnknown: " Some values could not be read.",
    gb: (n) => `${n} GB`, windows: (n) => `Windows ${n}`,
  },
  zh: {
    title: "电脑检测报告", loading: "正在加载检测结果…", part: "项目", yours: "您的电脑", minimum: "最低配置", recommended: "推荐配置",
    verdict: "结论", rawTitle: "上传的 JSON", deleteScan: "删除此检测结果",
    deleted: "检测结果已删除。", notFound: "找不到此链接对应的检测结果。",
    failed: "无法加载检测结果，请稍后再试。", unknown: "未知",
    os: "Windows", x64: "64 位 (x64)", cpu: "处理器", gpu: "显卡",
    ram: "内存", directx: "Direct3D", disk: "可用磁盘空间", yes: "是", no: "否",
    vRecommended: "达到推荐", vMinimum: "达到最低", vBelow: "低于最低",
    vUnknown: "未知", vInfo: "请自行比较",
    allRecommended: "您的电脑达到推荐配置。",
    allMinimum: "您的电脑达到最低配置。",
    someBelow: "您的电脑低于最低配置。",
    someUnknown: "部分数值无法读取。",
    gb: (n) => `${n} GB`, windows: (n) => `Windows ${n}`,
  },
};
const T = TEXTS[document.documentElement.lang] || TEXTS.en;
const ID_PATTERN = /^[A-Za-z0-9_-]{43}$/;

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// A numeric line: unknown when the scan has no value.
function judgeNumber(value, minimum, recommended) {
  if (value === null || value === undefined || !(value > 0)) return "unknown";
  if (value >= recommended) return "recommended";
  return value >= minimum ? "minimum" : "below";
}

function lines(scan, req) {
  const inventoryRead = scan.OS !== "";
  const disks = Array.isArray(scan.Disks) ? scan.Disks : [];
  const freeGB = disks.length ? Math.max(...disks.map((d) => d.FreeGB)) : null;
  const round = (n) => Math.round(n * 10) / 10;
  const min = req.minimum, rec = req.recommended;
  return [
    { part: T.os, yours: inventoryRead ? scan.OS : T.unknown,
      minimum: T.windows(min.WindowsMajor), recommended: T.windows(rec.WindowsMajor),
      verdict: judgeNumber(scan.WindowsMajor, min.WindowsMajor, rec.WindowsMajor) },
    { part: T.x64, yours: inventoryRead ? (scan.NativeX64 ? T.yes : T.no) : T.unknown,
      minimum: T.yes, recommended: T.yes,
      verdict: !inventoryRead ? "unknown" : scan.NativeX64 ? "recommended" : "below" },
    { part: T.cpu, yours: scan.CPU || T.unknown, minimum: min.CPU, recommended: rec.CPU,
      verdict: scan.CPU ? "info" : "unknown" },
    { part: T.gpu, yours: scan.GPU || T.unknown, minimum: min.GPU, recommended: rec.GPU,
      verdict: scan.GPU ? "info" : "unknown" },
    { part: T.ram, yours: scan.RamGB > 0 ? T.gb(round(scan.RamGB)) : T.unknown,
      minimum: T.gb(min.RamGB), recommended: T.gb(rec.RamGB),
      verdict: judgeNumber(scan.RamGB, min.RamGB, rec.RamGB) },
    { part: T.directx, yours: scan.DirectX || T.unknown, minimum: min.DirectX,
      recommended: rec.DirectX, verdict: scan.DirectX === rec.DirectX ? "recommended" : "unknown" },
    { part: T.disk, yours: freeGB === null ? T.unknown : T.gb(round(freeGB)),
      minimum: T.gb(min.FreeGB), recommended: T.gb(rec.FreeGB),
      verdict: judgeNumber(freeGB, min.FreeGB, rec.FreeGB) },
  ];
}

const VERDICT_TEXT = {
  recommended: () => T.vRecommended, minimum: () => T.vMinimum, below: () => T.vBelow,
  unknown: () => T.vUnknown, info: () => T.vInfo,
};

function overall(rows) {
  const verdicts = rows.map((row) => row.verdict);
  const unknown = verdicts.includes("unknown") ? T.someUnknown : "";
  if (verdicts.includes("below")) return [T.someBelow + unknown, "below"];
  if (verdicts.includes("minimum")) return [T.allMinimum + unknown, "minimum"];
  return [T.allRecommended + unknown, unknown ? "unknown" : "recommended"];
}

function render(id, raw, scan, req) {
  for (const [cell, key] of [["h-part", "part"], ["h-yours", "yours"], ["h-minimum", "minimum"],
    ["h-recommended", "recommended"], ["h-verdict", "verdict"], ["raw-title", "rawTitle"],
    ["delete", "deleteScan"]]) {
    document.getElementById(cell).textContent = T[key];
  }
  const rows = lines(scan, req);
  const body = document.getElementById("lines");
  for (const row of rows) {
    const tr = element("tr");
    for (const key of ["part", "yours", "minimum", "recommended"]) tr.append(element("td", row[key]));
    tr.append(element("td", VERDICT_TEXT[row.verdict](), `verdict ${row.verdict}`));
    body.append(tr);
  }
  const [summary, tone] = overall(rows);
  const line = document.getElementById("overall");
  line.textContent = summary;
  line.className = tone;
  document.getElementById("raw").textContent = raw;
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
  const id = new URLSearchParams(location.hash.slice(1)).get("id") || "";
  if (!ID_PATTERN.test(id)) {
    status.textContent = T.notFound;
    return;
  }
  try {
    const [scanResponse, reqResponse] = await Promise.all([
      fetch(`/api/device-check/scans/${id}`, { cache: "no-store" }),
      fetch("/pc-check/requirements.json", { cache: "no-store" }),
    ]);
    if (scanResponse.status === 404) {
      status.textContent = T.notFound;
      return;
    }
    if (!scanResponse.ok || !reqResponse.ok) throw new Error(String(scanResponse.status));
    const raw = await scanResponse.text();
    render(id, raw, JSON.parse(raw).hardware, await reqResponse.json());
  } catch (error) {
    status.textContent = T.failed;
  }
}

main();
