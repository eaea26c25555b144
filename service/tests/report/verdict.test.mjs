// The report's verdicts, under Node's test runner: real Windows processor
// and adapter names against the shipped requirements, the headline, and the
// requirements file's checks.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { headline, judgeModels, judgeScan, requirementsProblem } from "../../report/verdict.mjs";

const shipped = JSON.parse(readFileSync(new URL("../../report/requirements.json", import.meta.url)));
const product = shipped.products[0];

test("the shipped requirements file is accepted", () => {
  assert.equal(requirementsProblem(shipped), "");
});

test("processors, as Windows names them", () => {
  const cases = [
    ["Intel(R) Core(TM) i7-12700H", "recommended"],
    ["Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz", "recommended"],
    ["Intel(R) Core(TM) Ultra 7 155H", "recommended"],
    ["Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "minimum"],
    ["Intel(R) Core(TM) i3-2120 CPU @ 3.30GHz", "below"],
    ["Intel(R) Celeron(R) N4020 CPU @ 1.10GHz", "below"],
    ["AMD Ryzen 5 3600 6-Core Processor", "recommended"],
    ["AMD Ryzen 7 5800H with Radeon Graphics", "recommended"],
    ["AMD Ryzen 3 2200G with Radeon Vega Graphics", "minimum"],
    ["AMD FX(tm)-8350 Eight-Core Processor", "below"],
    ["Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU", "compare"],
    ["Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz, Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "compare"],
    ["", "unknown"],
  ];
  for (const [name, verdict] of cases) {
    const judged = judgeModels(name, product.cpuModels);
    console.log(`| ${name || "(empty)"} | ${judged.verdict} | ${judged.name || "—"} |`);
    assert.equal(judged.verdict, verdict, name);
  }
});

test("adapters: the best one decides, those that render nothing are left out", () => {
  const cases = [
    ["Intel(R) UHD Graphics, NVIDIA GeForce RTX 3060 Laptop GPU", "recommended", "NVIDIA GeForce RTX 3060 Laptop GPU"],
    ["Intel(R) UHD Graphics 620, NVIDIA GeForce MX150", "below", "Intel UHD Graphics 620"],
    ["NVIDIA GeForce GTX 1060 3GB", "minimum", "NVIDIA GeForce GTX 1060 3GB"],
    ["NVIDIA GeForce GTX 1060 6GB", "recommended", "NVIDIA GeForce GTX 1060 6GB"],
    ["AMD Radeon(TM) Graphics", "below", "AMD Radeon Graphics"],
    ["AMD Radeon 780M Graphics", "minimum", "AMD Radeon 780M Graphics"],
    ["AMD Radeon RX 6700 XT", "recommended", "AMD Radeon RX 6700 XT"],
    ["Intel(R) Iris(R) Xe Graphics", "minimum", "Intel Iris Xe Graphics"],
    ["Intel(R) HD Graphics 530", "below", "Intel HD Graphics 530"],
    ["Intel(R) Arc(TM) A770 Graphics", "recommended", "Intel Arc A770 Graphics"],
    ["Microsoft Remote Display Adapter", "unknown", ""],
    ["Microsoft Basic Display Adapter, Microsoft Remote Display Adapter, NVIDIA GeForce GTX 1080", "recommended", "NVIDIA GeForce GTX 1080"],
    ["Parsec Virtual Display Adapter, AMD Radeon RX 580 Series", "recommended", "AMD Radeon RX 580 Series"],
    ["Matrox G200eR2", "compare", "Matrox G200eR2"],
    ["Intel(R) UHD Graphics 630, Vendor X Render 9000", "compare", "Vendor X Render 9000"],
  ];
  for (const [names, verdict, matched] of cases) {
    const judged = judgeModels(names, product.gpuModels, { graphics: true });
    console.log(`| ${names} | ${judged.verdict} | ${judged.name || "—"} |`);
    assert.deepEqual([judged.verdict, judged.name], [verdict, matched], names);
  }
});

const small = {
  name: "Small", minimum: { WindowsMajor: 10, RamGB: 8, FreeGB: 50, DirectX: "11.0+", CPU: "c", GPU: "g" },
  recommended: { WindowsMajor: 11, RamGB: 16, FreeGB: 100, DirectX: "11.0+", CPU: "C", GPU: "G" },
  cpuModels: { recommended: ["Fast CPU"], below: ["Slow CPU"] },
  gpuModels: { recommended: ["Fast GPU"], minimum: ["Fair GPU"] },
};
const good = { OS: "Windows 11 Pro", WindowsMajor: 11, NativeX64: true, CPU: "Fast CPU", GPU: "Fast GPU",
  RamGB: 32, DirectX: "11.0+", Disks: [{ Name: "C:", FreeGB: 20 }, { Name: "D:", FreeGB: 500 }] };

test("each line and the headline say only what was judged", () => {
  const cases = [
    ["all unknown", { OS: "", CPU: "", GPU: "", RamGB: 0, DirectX: "", Disks: null }, "unknown",
      { os: "unknown", x64: "unknown", cpu: "unknown", gpu: "unknown", ram: "unknown", directx: "unknown", disk: "unknown" }],
    ["all met", good, "recommended",
      { os: "recommended", x64: "recommended", cpu: "recommended", gpu: "recommended", ram: "recommended", directx: "recommended", disk: "recommended" }],
    ["one at minimum", { ...good, GPU: "Fair GPU" }, "minimum", { gpu: "minimum" }],
    ["one below", { ...good, CPU: "Slow CPU" }, "below", { cpu: "below" }],
    ["no Direct3D 11 found by a probe that ran", { ...good, DirectX: "" }, "below", { directx: "below" }],
    ["some left to compare", { ...good, GPU: "Other GPU", Disks: null }, "compare", { gpu: "compare", disk: "unknown" }],
  ];
  for (const [name, scan, overall, verdicts] of cases) {
    const lines = judgeScan(scan, small);
    const byPart = Object.fromEntries(lines.map((line) => [line.part, line.verdict]));
    for (const [part, verdict] of Object.entries(verdicts)) assert.equal(byPart[part], verdict, `${name}: ${part}`);
    assert.equal(headline(lines).overall, overall, name);
  }
  assert.deepEqual(headline(judgeScan({ ...good, GPU: "Other GPU", Disks: null }, small)).open, ["gpu", "disk"]);
});

test("a malformed requirements file is refused with the reason", () => {
  const withProduct = (change) => ({ products: [{ ...structuredClone(small), ...change }] });
  const cases = [
    [{}, "products must be a list of at least one product"],
    [{ products: [] }, "products must be a list of at least one product"],
    [withProduct({ name: "" }), "products[0].name must be a text"],
    [withProduct({ minimum: { ...small.minimum, RamGB: "8" } }), "products[0].minimum.RamGB must be a number"],
    [withProduct({ recommended: { ...small.recommended, WindowsMajor: 10.5 } }), "products[0].recommended.WindowsMajor must be a whole number"],
    [withProduct({ cpuModels: { fastest: [] } }), "products[0].cpuModels.fastest is not recommended, minimum or below"],
    [withProduct({ gpuModels: { below: ["(unclosed"] } }), 'products[0].gpuModels.below: "(unclosed" is not a regular expression'],
  ];
  for (const [requirements, problem] of cases) assert.equal(requirementsProblem(requirements), problem);
});
