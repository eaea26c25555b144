// The report's judgement of one scan against one product's requirements.
// Pure functions: the page and the Node tests share them.

export const VERDICTS = ["recommended", "minimum", "below", "unknown", "compare"];
export const PARTS = ["os", "x64", "cpu", "gpu", "ram", "directx", "disk"];

// Adapters that render nothing a game could use: the basic display driver,
// remote desktop and virtual or mirror display drivers.
const NON_RENDERING = [
  /^Microsoft Basic (Display|Render)/i, /Remote Display Adapter/i, /Remote Desktop/i,
  /Hyper-V Video/i, /Virtual Display/i, /Virtual Monitor/i, /Indirect Display/i,
  /IddSampleDriver/i, /spacedesk/i, /DisplayLink/i, /Mirage Driver/i, /Mirror Driver/i,
];

// One processor or adapter name as the model lists see it: without "(R)",
// "(TM)" and "(C)", runs of spaces made one.
export function normalizeName(name) {
  return String(name).replace(/\((R|TM|C)\)/gi, "").replace(/\s+/g, " ").trim();
}

// The names a scan joined with ", ".
export function splitNames(text) {
  return String(text || "").split(", ").map(normalizeName).filter((name) => name !== "");
}

export function rendersNothing(name) {
  return NON_RENDERING.some((pattern) => pattern.test(name));
}

const TIERS = ["recommended", "minimum", "below"];
// The best verdict wins; a name no list knows might be better than one
// judged below, so "compare" ranks above "below".
const RANK = { recommended: 4, minimum: 3, compare: 2, below: 1 };

// The tier the first matching list gives one name, or "compare".
export function judgeName(name, models, patterns = compileModels(models)) {
  for (const tier of TIERS) {
    if ((patterns[tier] || []).some((pattern) => pattern.test(name))) return tier;
  }
  return "compare";
}

export function compileModels(models) {
  const compiled = {};
  for (const tier of TIERS) {
    compiled[tier] = (models && models[tier] || []).map((source) => new RegExp(source, "i"));
  }
  return compiled;
}

// Judges every name in a joined list and takes the best: { verdict, name }.
// Adapters that render nothing are left out; no name left is "unknown".
export function judgeModels(text, models, { graphics = false } = {}) {
  const patterns = compileModels(models);
  let best = { verdict: "unknown", name: "" };
  for (const name of splitNames(text)) {
    if (graphics && rendersNothing(name)) continue;
    const verdict = judgeName(name, models, patterns);
    if (best.verdict === "unknown" || RANK[verdict] > RANK[best.verdict]) best = { verdict, name };
  }
  return best;
}

function judgeNumber(value, minimum, recommended) {
  if (typeof value !== "number" || !(value > 0)) return "unknown";
  if (value >= recommended) return "recommended";
  return value >= minimum ? "minimum" : "below";
}

// The lines of the report: { part, verdict, value, matched } for each part.
export function judgeScan(scan, product) {
  const inventoryRead = typeof scan.OS === "string" && scan.OS !== "";
  const min = product.minimum, rec = product.recommended;
  const disks = Array.isArray(scan.Disks) ? scan.Disks.filter((d) => typeof d.FreeGB === "number") : [];
  const freeGB = disks.length ? Math.max(...disks.map((d) => d.FreeGB)) : null;
  const cpu = judgeModels(scan.CPU, product.cpuModels);
  const gpu = judgeModels(scan.GPU, product.gpuModels, { graphics: true });
  let directx = "unknown";
  if (scan.DirectX === "11.0+") directx = rec.DirectX === "11.0+" ? "recommended" : "minimum";
  else if (inventoryRead) directx = "below"; // the probe ran and found no 11_0 device
  return [
    { part: "os", verdict: inventoryRead ? judgeNumber(scan.WindowsMajor, min.WindowsMajor, rec.WindowsMajor) : "unknown" },
    { part: "x64", verdict: !inventoryRead ? "unknown" : scan.NativeX64 ? "recommended" : "below" },
    { part: "cpu", verdict: cpu.verdict, matched: cpu.name },
    { part: "gpu", verdict: gpu.verdict, matched: gpu.name },
    { part: "ram", verdict: judgeNumber(scan.RamGB, min.RamGB, rec.RamGB), value: scan.RamGB },
    { part: "directx", verdict: directx },
    { part: "disk", verdict: judgeNumber(freeGB, min.FreeGB, rec.FreeGB), value: freeGB },
  ];
}

// What the headline may say: { overall, open } where open lists the parts
// left unknown or to compare. "recommended" or "minimum" only when every
// line was judged; "below" as soon as one line is; "compare" when all that
// was judged was met but some lines are open; "unknown" when nothing was
// judged.
export function headline(lines) {
  const open = lines.filter((l) => l.verdict === "unknown" || l.verdict === "compare").map((l) => l.part);
  const judged = lines.filter((l) => !open.includes(l.part));
  let overall;
  if (judged.some((l) => l.verdict === "below")) overall = "below";
  else if (judged.length === 0) overall = "unknown";
  else if (open.length > 0) overall = "compare";
  else if (judged.every((l) => l.verdict === "recommended")) overall = "recommended";
  else overall = "minimum";
  return { overall, open };
}

// Checks the vendor's requirements file; returns the reason it cannot be
// used, or "" when it can.
export function requirementsProblem(requirements) {
  const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  const isText = (v) => typeof v === "string" || (isObject(v) && Object.values(v).every((t) => typeof t === "string"));
  if (!isObject(requirements) || !Array.isArray(requirements.products) || requirements.products.length === 0) {
    return "products must be a list of at least one product";
  }
  for (const [index, product] of requirements.products.entries()) {
    const where = `products[${index}]`;
    if (!isObject(product) || typeof product.name !== "string" || product.name === "") return `${where}.name must be a text`;
    for (const level of ["minimum", "recommended"]) {
      const values = product[level];
      if (!isObject(values)) return `${where}.${level} must be an object`;
      if (!Number.isInteger(values.WindowsMajor)) return `${where}.${level}.WindowsMajor must be a whole number`;
      for (const key of ["RamGB", "FreeGB"]) {
        if (typeof values[key] !== "number") return `${where}.${level}.${key} must be a number`;
      }
      for (const key of ["DirectX", "CPU", "GPU"]) {
        if (!isText(values[key])) return `${where}.${level}.${key} must be a text`;
      }
    }
    for (const key of ["cpuModels", "gpuModels"]) {
      const models = product[key];
      if (!isObject(models)) return `${where}.${key} must be an object`;
      for (const tier of Object.keys(models)) {
        if (!TIERS.includes(tier)) return `${where}.${key}.${tier} is not recommended, minimum or below`;
        if (!Array.isArray(models[tier])) return `${where}.${key}.${tier} must be a list`;
        for (const source of models[tier]) {
          if (typeof source !== "string") return `${where}.${key}.${tier} must hold texts`;
          try {
            new RegExp(source, "i");
          } catch (error) {
            return `${where}.${key}.${tier}: ${JSON.stringify(source)} is not a regular expression`;
          }
        }
      }
    }
  }
  return "";
}
