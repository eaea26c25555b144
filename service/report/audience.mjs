// The vendor's audience figures: what share of the players who scanned can
// run each product, what most often holds them back, how that moves over
// time, and what their PCs are made of. Drawn as plain SVG from the
// service's answer; every table can be saved as CSV. The token lives in
// this tab's sessionStorage only.

import { $, element, fillerOf, loadWords } from "./page.mjs";

// The page's words, from the strings file its HTML names for its language.
const T = await loadWords(document.documentElement.dataset.words);
const C = T.columns;
const VERDICT = T.verdicts;
const VERDICT_ORDER = ["recommended", "minimum", "below", "compare", "unknown"];
const DISTRIBUTIONS = ["windows", "cpu", "gpu", "memory", "disk", "directx", "x64", "desktop"];
// The bars of a part's shortfall, in the order drawn, and their colours.
const SHORTFALL_BARS = [["belowRecommended", "minimum"], ["belowMinimum", "below"], ["aloneRecommended", "plain"]];
const SHORTFALL_MEASURES = ["belowRecommended", "belowMinimum", "aloneRecommended", "aloneMinimum"];
const TOKEN_KEY = "pc-check-audience-token";
const PRESET_DAYS = [7, 30, 90];
const DAY_MS = 86400000;
const MAX_DAYS = Number(document.documentElement.dataset.maxDays);
const SVG = "http://www.w3.org/2000/svg";
// Charts are drawn one viewBox unit to one CSS pixel, as wide as their box,
// so their text keeps the size report.css gives it (.chart text).
const TEXT_PX = 13;
const BIG_TEXT_PX = 15;
const GAP_PX = 8;
const numbers = new Intl.NumberFormat(document.documentElement.lang);
const fill = fillerOf(numbers, new Intl.PluralRules(document.documentElement.lang));

// Colours come from report.css: a verdict's from its custom property, any
// other bar's from --plain.
const colourOf = (name) => getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
const PLAIN = "plain";
// Text drawn on a bar of this colour is light; on any other, dark.
const DARK_FILLS = new Set(["unknown", "other", PLAIN]);

const label = (value) => T.values[value] ?? value;
const partName = (part) => T.parts[part] ?? part;
const count = (n) => numbers.format(n);
// A share of 0..1 as a whole percentage; a share too small to round to 1 %
// is not shown as none.
const percent = (share) => fill(T.percent, { n: share > 0 && share < 0.005 ? "<1" : Math.round(100 * share) });
// Shares in tables and CSV: one decimal, unlocalized.
const tableShare = (share) => (100 * (share ?? 0)).toFixed(1);
// A figure is within the noise when its ± reaches 0, as a count or as a
// share: it may be none at all. An interval of 0 means no noise was added,
// and a count of 0 is then none.
const noisy = (g) => (g.interval > 0 && g.scans <= g.interval) || (g.shareInterval > 0 && g.share <= g.shareInterval);
// A count with its ±, when it has one.
const countOf = (g) => (g.interval ? fill(T.plusMinus, { n: count(g.scans), interval: count(g.interval) }) : count(g.scans));
// A share with its ± in whole points, the ± rounded up so as never to
// claim more than the figures hold.
function shareOf(g) {
  if (noisy(g)) return T.noise;
  if (!g.shareInterval) return percent(g.share);
  return fill(T.sharePlusMinus,
    { n: Math.round(100 * g.share), interval: Math.max(1, Math.ceil(100 * g.shareInterval - 1e-9)) });
}
// A count rounded to what its ± supports: to the place of the ±'s leading
// digit, the ± itself to two digits, rounded up.
function roughCount(scans, interval) {
  if (!interval) return count(scans);
  const digits = Math.floor(Math.log10(interval));
  const place = 10 ** Math.max(0, digits), step = 10 ** Math.max(0, digits - 1);
  const rough = { n: count(Math.round(scans / place) * place), interval: count(Math.ceil(interval / step) * step) };
  return fill(T.about, { n: fill(T.plusMinus, rough) });
}

function svg(tag, attributes = {}) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

function text(x, y, words, attributes = {}) {
  const node = svg("text", { x, y, ...attributes });
  node.textContent = words;
  return node;
}

// A bar with its figures as a tooltip.
function bar(x, y, width, height, colour, tip) {
  const node = svg("rect", { x, y, width: Math.max(width, 0), height: Math.max(height, 0), fill: colourOf(colour) });
  const title = svg("title");
  title.textContent = tip;
  node.append(title);
  return node;
}

// The baseline that centres text of `size` on a band from `y`, `high` tall.
const middle = (y, high, size = TEXT_PX) => y + high / 2 + size * 0.35;

// A figure as a tooltip says it.
const tipOf = (name, g) => fill(T.tip, { name, scans: countOf(g), share: shareOf(g) });

// The ± range from `from` to `to` across a bar, at `y`: a line with a cap
// at each end, on a dark halo so that it reads on any bar's colour.
function whisker(from, to, y, cap = 4, vertical = false) {
  const d = vertical
    ? `M${y - cap},${from}H${y + cap}M${y},${from}V${to}M${y - cap},${to}H${y + cap}`
    : `M${from},${y - cap}V${y + cap}M${from},${y}H${to}M${to},${y - cap}V${y + cap}`;
  const group = svg("g", { "aria-hidden": "true" });
  group.append(svg("path", { d, class: "whisker-halo" }), svg("path", { d, class: "whisker" }));
  return group;
}

// Text on a bar, when it fits inside it.
function inside(x, y, width, height, words, colour, size = TEXT_PX) {
  if (textWidth(words, size, 600) + GAP_PX > width || size + 2 > height) return [];
  const classes = ["inside", size === BIG_TEXT_PX ? "big" : "", DARK_FILLS.has(colour) ? "on-dark" : ""];
  return [text(x + width / 2, middle(y, height, size), words, { "text-anchor": "middle", class: classes.join(" ").trim() })];
}

function chart(title, width, height) {
  return svg("svg", { viewBox: `0 0 ${width} ${height}`, width, height, role: "img", "aria-label": title,
    class: "chart" });
}

let ruler;
// The width of `words` as the charts draw them, in CSS pixels.
function textWidth(words, size = TEXT_PX, weight = 400) {
  ruler ??= document.createElement("canvas").getContext("2d");
  ruler.font = `${weight} ${size}px ${getComputedStyle(document.body).fontFamily}`;
  return ruler.measureText(words).width;
}

// `words`, cut with an ellipsis to fit `width`.
function fit(words, width) {
  if (textWidth(words) <= width) return words;
  let kept = words;
  while (kept.length > 1 && textWidth(kept + "…") > width) kept = kept.slice(0, -1);
  return kept + "…";
}

// A few round values from 0 up to at least `most`, for an axis.
function roundTicks(most) {
  const rough = Math.max(most, 1) / 4;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = Math.max(1, [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough));
  const ticks = [0];
  while (ticks.at(-1) < most) ticks.push(ticks.at(-1) + step);
  return ticks.length > 1 ? ticks : [0, step];
}

// Horizontal grid lines with their values left of the plot.
function yAxis(plot, ticks, words, { left, width, top, base }) {
  const most = ticks.at(-1);
  for (const tick of ticks) {
    const y = base - ((base - top) * tick) / most;
    plot.append(svg("line", { x1: left, x2: width, y1: y, y2: y, class: "grid" }),
      text(left - 6, middle(y, 0), words(tick), { "text-anchor": "end", class: "tick" }));
  }
}

// Dates under a time axis, thinned so that none overlaps the next; the
// first, and the first of each new year, carry the year.
function dateLabels(plot, marks, width, y) {
  const spacing = marks.length > 1 ? marks[1].x - marks[0].x : width;
  const every = Math.max(1, Math.ceil((textWidth("00-00") + 2 * GAP_PX) / spacing));
  let end = -Infinity, year = "";
  marks.forEach((mark, i) => {
    if (i % every) return;
    const words = mark.day.slice(0, 4) === year ? mark.day.slice(5) : mark.day;
    const length = textWidth(words);
    const start = Math.min(Math.max(mark.x - length / 2, 0), width - length);
    if (start < end + 2 * GAP_PX) return;
    plot.append(text(start, y, words, { class: "date" }));
    end = start + length;
    year = mark.day.slice(0, 4);
  });
}

// One product's verdicts as one bar of shares, each share written on its
// part where it fits.
function shareBar(title, overall, width) {
  const height = 40;
  const plot = chart(title, width, height);
  segments(plot, overall, { x: 0, y: 0, area: width, high: height, size: BIG_TEXT_PX }, (g) => VERDICT[g.value]);
  return plot;
}

// Verdict shares laid end to end from `x` across `area`, each in its
// verdict's colour with its share written on it where it fits and its ±
// across its end. A share within the noise is left out: drawn, it would
// read as a finding.
function segments(plot, groups, { x, y, area, high, size = TEXT_PX }, tipName) {
  const drawn = groups.filter((g) => g.share > 0 && !noisy(g));
  // Noisy shares of one whole may add up past it: never draw past the bar.
  const whole = Math.max(1, drawn.reduce((sum, g) => sum + g.share, 0));
  const start = x, marks = [];
  for (const g of drawn) {
    const length = (area * g.share) / whole;
    plot.append(bar(x, y, length, high, g.value, tipOf(tipName(g), g)),
      ...inside(x, y, length, high, shareOf(g), g.value, size));
    x += length;
    const spread = (area * (g.shareInterval ?? 0)) / whole;
    if (spread) marks.push(whisker(Math.max(start, x - spread), Math.min(start + area, x + spread), y + high - 4, 3));
  }
  plot.append(...marks);
}

// A share scale's top: 25, 50, 75 or 100 %, the first past `most`.
const shareTop = (most) => Math.min(1, Math.max(0.25, Math.ceil(most * 4 - 1e-9) / 4));

// Per part, ranked: its bars for the share short of recommended, below
// minimum and held back by that part alone, each with its percentage.
// Only ranked parts are drawn; a bar within the noise is not drawn but
// said to be.
function shortfallChart(title, shortfalls, width) {
  const high = 15, gap = 3, group = SHORTFALL_BARS.length * (high + gap) + 12;
  const labelWidth = Math.max(...shortfalls.map((s) => textWidth(partName(s.part)))) + GAP_PX;
  const valueWidth = textWidth(fill(T.sharePlusMinus, { n: 100, interval: 10 })) + GAP_PX;
  const area = width - labelWidth - valueWidth;
  const top = shareTop(Math.max(...shortfalls.map((s) => s.belowRecommended.share + (s.belowRecommended.shareInterval ?? 0))));
  const plot = chart(title, width, shortfalls.length * group);
  shortfalls.forEach((s, i) => {
    const y = i * group;
    plot.append(text(labelWidth - GAP_PX, middle(y, group - 12), partName(s.part), { "text-anchor": "end", class: "name" }));
    SHORTFALL_BARS.forEach(([measure, colour], j) => {
      const figure = s[measure];
      const row = y + j * (high + gap);
      if (noisy(figure)) {
        const words = fill(T.named, { name: T.measures[measure], value: T.noise });
        plot.append(text(labelWidth + 4, middle(row, high), words, { class: "noise" }));
        return;
      }
      const at = (share) => labelWidth + (area * Math.min(Math.max(share, 0), top)) / top;
      const length = Math.max(at(figure.share) - labelWidth, 1);
      const spread = figure.shareInterval ?? 0;
      const name = fill(T.detail, { name: partName(s.part), detail: T.measures[measure] });
      plot.append(bar(labelWidth, row, length, high, colour, tipOf(name, figure)));
      if (spread) plot.append(whisker(at(figure.share - spread), at(figure.share + spread), row + high / 2, 4));
      plot.append(text(Math.max(labelWidth + length, at(figure.share + spread)) + 4, middle(row, high), shareOf(figure)));
    });
  });
  return plot;
}

// A point of the trend whose scans stand clear of the noise: of any
// other, a share says nothing.
const counted = (p) => p.scans > 0 && !noisy(p);

// The verdicts the trend draws: those that stand clear of the noise at
// most of its points. A line through noise would read as a movement.
const trendVerdicts = (points) => VERDICT_ORDER.filter((v) =>
  points.filter((p) => counted(p) && p.verdicts[v] && !noisy(p.verdicts[v])).length > points.length / 2);

// The runs of consecutive indexes of `points` that `keep` keeps.
function runs(points, keep) {
  const found = [];
  points.forEach((p, i) => {
    if (!keep(p)) return;
    if (found.length && found.at(-1).at(-1) === i - 1) found.at(-1).push(i);
    else found.push([i]);
  });
  return found;
}

// One row a verdict: its share at each point as a line, its ± as a band
// around it, on a scale of its own.
function trendChart(title, points, verdicts, width) {
  const rowHigh = 110, nameHigh = 20, rowGap = 12, dateHigh = 24;
  const left = textWidth(fill(T.percent, { n: 100 })) + GAP_PX;
  const step = (width - left) / Math.max(points.length, 1);
  const x = (i) => left + (i + 0.5) * step;
  const plot = chart(title, width, verdicts.length * (nameHigh + rowHigh + rowGap) + dateHigh);
  verdicts.forEach((verdict, row) => {
    const top = row * (nameHigh + rowHigh + rowGap) + nameHigh, base = top + rowHigh;
    const figures = points.map((p) => p.verdicts[verdict]);
    const high = (g) => Math.min(1, g.share + (g.shareInterval ?? 0));
    const low = (g) => Math.max(0, g.share - (g.shareInterval ?? 0));
    const ticks = roundTicks(100 * Math.max(...figures.filter((g, i) => counted(points[i])).map(high)));
    const y = (share) => base - ((base - top) * 100 * share) / ticks.at(-1);
    plot.append(text(left, top - 8, VERDICT[verdict], { class: "name" }));
    yAxis(plot, ticks, (tick) => fill(T.percent, { n: tick }), { left, width, top, base });
    // A point whose scans are noise leaves a gap in the line.
    for (const run of runs(points, counted)) {
      const upper = run.map((i) => `${x(i)},${y(high(figures[i]))}`);
      const lower = run.map((i) => `${x(i)},${y(low(figures[i]))}`).reverse();
      plot.append(svg("polygon", { points: [...upper, ...lower].join(" "), fill: colourOf(verdict), class: "band" }),
        svg("polyline", { points: run.map((i) => `${x(i)},${y(figures[i].share)}`).join(" "), stroke: colourOf(verdict),
          class: "trend-line" }));
    }
    figures.forEach((g, i) => {
      if (!counted(points[i])) return;
      const p = points[i], period = p.from === p.to ? p.from : fill(T.period, { from: p.from, to: p.to });
      const dot = svg("circle", { cx: x(i), cy: y(g.share), r: 3, fill: noisy(g) ? "none" : colourOf(verdict),
        stroke: colourOf(verdict) });
      const tip = svg("title");
      tip.textContent = tipOf(fill(T.detail, { name: period, detail: VERDICT[verdict] }), g);
      dot.append(tip);
      plot.append(dot);
    });
  });
  dateLabels(plot, points.map((p, i) => ({ x: x(i), day: p.from })), width,
    verdicts.length * (nameHigh + rowHigh + rowGap) + dateHigh - 6);
  return plot;
}

// Space between columns, when they are wide enough to spare it.
const columnGap = (step) => (step > 6 ? Math.min(step * 0.2, 8) : 0);

// Columns, one a day, on an axis of round numbers.
function dayChart(title, days, width) {
  const top = 10, base = 138, height = base + 24;
  const ticks = roundTicks(Math.max(0, ...days.map((d) => d.scans + d.interval)));
  const left = textWidth(count(ticks.at(-1))) + GAP_PX;
  const step = (width - left) / Math.max(days.length, 1);
  const plot = chart(title, width, height);
  const y = (scans) => base - ((base - top) * Math.max(0, scans)) / ticks.at(-1);
  yAxis(plot, ticks, count, { left, width, top, base });
  days.forEach((d, i) => {
    plot.append(bar(left + i * step + columnGap(step) / 2, y(d.scans), step - columnGap(step), base - y(d.scans), PLAIN,
      fill(T.named, { name: d.day, value: countOf(d) })));
  });
  days.forEach((d, i) => {
    if (d.interval) plot.append(whisker(y(d.scans + d.interval), y(d.scans - d.interval), left + (i + 0.5) * step,
      Math.min(4, step / 3), true));
  });
  dateLabels(plot, days.map((d, i) => ({ x: left + (i + 0.5) * step, day: d.day })), width, height - 6);
  return plot;
}

// Stacked bars of shares, one a row: [{label, groups}], each share written
// on its part where it fits.
function stackedRows(title, rows, width) {
  const high = 24, row = high + 6;
  const labelWidth = Math.max(...rows.map((r) => textWidth(r.label))) + GAP_PX;
  const area = width - labelWidth;
  const plot = chart(title, width, rows.length * row);
  rows.forEach((r, i) => {
    const y = i * row;
    plot.append(text(labelWidth - GAP_PX, middle(y, high), r.label, { "text-anchor": "end", class: "name" }));
    segments(plot, r.groups, { x: labelWidth, y, area, high },
      (g) => fill(T.detail, { name: r.label, detail: VERDICT[g.value] }));
  });
  return plot;
}

// Horizontal bars, one a row: [{label, scans, interval, share, colour}],
// each with its count and share. On a narrow chart the name sits above
// its bar.
function bars(title, rows, width) {
  const narrow = width < 520, high = 16;
  const row = narrow ? high + TEXT_PX + 14 : high + 8;
  const labelWidth = narrow ? 0 : Math.min(240, width * 0.35);
  const values = rows.map((r) => (noisy(r) ? T.noise : fill(T.scansShare, { scans: countOf(r), share: shareOf(r) })));
  const area = width - labelWidth - Math.max(...values.map((v) => textWidth(v))) - GAP_PX;
  const most = Math.max(1, ...rows.map((r) => r.scans + r.interval));
  const at = (scans) => labelWidth + (area * Math.max(0, scans)) / most;
  const plot = chart(title, width, rows.length * row);
  rows.forEach((r, i) => {
    const y = i * row + (narrow ? TEXT_PX + 6 : 0);
    const name = narrow ? text(0, y - 5, fit(r.label, width))
      : text(labelWidth - GAP_PX, middle(y, high), fit(r.label, labelWidth - GAP_PX), { "text-anchor": "end" });
    plot.append(name);
    // A value within the noise gets no bar: its length would be noise.
    if (noisy(r)) return plot.append(text(labelWidth + 4, middle(y, high), values[i], { class: "noise" }));
    const length = Math.max(at(r.scans) - labelWidth, 1);
    plot.append(bar(labelWidth, y, length, high, r.colour, tipOf(r.label, r)));
    if (r.interval) plot.append(whisker(at(r.scans - r.interval), at(r.scans + r.interval), y + high / 2, 4));
    plot.append(text(Math.max(labelWidth + length, at(r.scans + r.interval)) + 4, middle(y, high), values[i]));
  });
  return plot;
}

// Colours named: [[colour, words]].
function legend(items) {
  const list = element("ul", undefined, "legend");
  for (const [colour, words] of items) {
    const item = element("li");
    item.append(element("span", undefined, `swatch ${colour}`), words);
    list.append(item);
  }
  return list;
}

const verdictLegend = (verdicts = VERDICT_ORDER) => legend(verdicts.map((v) => [v, VERDICT[v]]));

// Charts are redrawn when their box changes width: [[box, draw(width)]].
let drawings = [];
let drawnWidth = 0;

function drawing(draw) {
  const box = element("div", undefined, "chart-box");
  box.append(draw(drawnWidth));
  drawings.push([box, draw]);
  return box;
}

function redraw() {
  const width = $("charts").clientWidth || $("answer").clientWidth;
  if (!width || width === drawnWidth) return;
  drawnWidth = width;
  for (const [box, draw] of drawings) box.replaceChildren(draw(width));
}

// A table of the figures and its CSV, beside the chart.
function table(name, title, header, rows, file) {
  const wrap = element("details");
  wrap.append(element("summary", fill(T.tableOf, { name: title })));
  const grid = element("table");
  grid.dataset.table = name;
  const head = element("tr");
  for (const cell of header) head.append(element("th", cell));
  const thead = element("thead");
  thead.append(head);
  const body = element("tbody");
  for (const row of rows) {
    const line = element("tr");
    row.forEach((cell, i) => {
      const td = element("td", cell);
      td.dataset.label = header[i];
      line.append(td);
    });
    body.append(line);
  }
  grid.append(thead, body);
  wrap.append(grid);
  const save = element("button", T.csv, "csv");
  save.type = "button";
  save.dataset.csv = name;
  save.addEventListener("click", () => download(file, [header, ...rows]));
  return [wrap, save];
}

function csvText(rows) {
  const quote = (cell) => {
    const words = String(cell);
    return /[",\n\r]/.test(words) ? `"${words.replace(/"/g, '""')}"` : words;
  };
  // The byte order mark tells spreadsheets the file is UTF-8.
  return "\uFEFF" + rows.map((row) => row.map(quote).join(",")).join("\r\n") + "\r\n";
}

function download(name, rows) {
  const link = element("a");
  link.href = URL.createObjectURL(new Blob([csvText(rows)], { type: "text/csv;charset=utf-8" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// A name safe in a file name: letters and digits of any script, lower case,
// the rest one hyphen.
function slug(name) {
  return name.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase().replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-+|-+$/g, "").slice(0, 60) || "product";
}

const fileName = (prefix, name, figures) => `${slug(prefix)}-${name}-${figures.from}-to-${figures.to}.csv`;

function section(name, title, ...content) {
  const box = element("section", undefined, "figure");
  box.id = name;
  box.dataset.section = name;
  box.append(element("h2", title), ...content);
  return box;
}

// A line said in place of figures too few to tell from the noise.
const noiseLine = (words) => element("p", words, "noise-line");

// A share as a sentence says it: "a share within the noise" rather than a
// figure the noise made.
const sentenceShare = (g) => (noisy(g) ? T.noiseShare : shareOf(g));

// What one product's verdicts come to, in words.
function sharesSentence(figures, product) {
  const group = (verdict) => product.overall.find((g) => g.value === verdict);
  const rest = ["compare", "unknown"].map(group).filter((g) => g && g.share > 0 && !noisy(g));
  const restShare = {
    scans: rest.reduce((sum, g) => sum + g.scans, 0), interval: rest.reduce((sum, g) => sum + g.interval, 0),
    share: rest.reduce((sum, g) => sum + g.share, 0), shareInterval: rest.reduce((sum, g) => sum + g.shareInterval, 0),
  };
  const shares = fill(T.shares, { scans: roughCount(figures.scans, figures.interval), product: product.name,
    recommended: sentenceShare(group("recommended")), minimum: sentenceShare(group("minimum")),
    below: sentenceShare(group("below")) });
  return shares + (rest.length ? fill(T.unjudged, { share: shareOf(restShare) }) : "");
}

// The part that most often keeps players from the recommended, in words:
// only a ranked part, one that stands clear of the noise.
function heldBackSentence(product) {
  const first = product.shortfalls[0];
  if (!first?.ranked) return T.nothingShort;
  const part = partName(first.part), short = shareOf(first.belowRecommended);
  if (noisy(first.aloneRecommended)) return fill(T.heldBackShort, { part, short });
  return fill(T.heldBack, { part, short, alone: shareOf(first.aloneRecommended) });
}

// Whether nothing of a product's verdicts stands clear of the noise.
const allNoise = (product) => product.overall.every((g) => noisy(g) || !g.scans);

function overallSection(figures) {
  const content = [];
  for (const product of figures.products) {
    const lead = element("div", undefined, "lead");
    lead.dataset.product = product.name;
    lead.append(element("h3", product.name));
    if (allNoise(product)) {
      lead.append(noiseLine(fill(T.productNoise, { product: product.name })));
      content.push(lead);
      continue;
    }
    lead.append(element("p", sharesSentence(figures, product), "shares"));
    if (product.shortfalls) lead.append(element("p", heldBackSentence(product), "held-back"));
    lead.append(drawing((width) => shareBar(product.name, product.overall, width)),
      legend(product.overall.filter((g) => g.scans || ["recommended", "minimum", "below"].includes(g.value))
        .map((g) => [g.value, fill(T.withShare, { name: VERDICT[g.value], share: shareOf(g) })])));
    content.push(lead);
  }
  const rows = figures.products.flatMap((p) => p.overall.map((g) =>
    [p.name, VERDICT[g.value], g.value, g.scans, g.interval, tableShare(g.share), tableShare(g.shareInterval)]));
  return section("overall", T.sections.overall, ...content,
    ...table("overall", T.sections.overall,
      [C.product, C.verdict, C.verdictCode, C.scans, C.interval, C.share, C.shareInterval], rows,
      fileName("audience", "verdicts", figures)));
}

function shortfallsSection(figures, product) {
  const header = [C.rank, C.product, C.part, C.partCode, ...SHORTFALL_MEASURES.flatMap((m) => [T.measures[m],
    ...[C.interval, C.share, C.shareInterval].map((column) => fill(C.measured, { measure: T.measures[m], column }))])];
  // Only a part that stands clear of the noise has a rank.
  const rows = product.shortfalls.map((s, i) => [s.ranked ? i + 1 : "", product.name, partName(s.part), s.part,
    ...SHORTFALL_MEASURES.flatMap((m) => [s[m].scans, s[m].interval, tableShare(s[m].share), tableShare(s[m].shareInterval)])]);
  const ranked = product.shortfalls.filter((s) => s.ranked);
  const unranked = product.shortfalls.filter((s) => !s.ranked);
  const shown = ranked.length
    ? [legend(SHORTFALL_BARS.map(([measure, colour]) => [colour, T.measures[measure]])),
      drawing((width) => shortfallChart(T.sections.shortfalls, ranked, width))]
    : [noiseLine(T.nothingShort)];
  if (ranked.length && unranked.length)
    shown.push(element("p", fill(T.unranked, { parts: unranked.map((s) => partName(s.part)).join(T.list) }), "unranked"));
  return section("shortfalls", T.sections.shortfalls, element("p", T.shortfallsAbout), ...shown,
    ...table("shortfalls", T.sections.shortfalls, header, rows, fileName(product.name, "shortfalls", figures)));
}

function trendSection(figures, product) {
  const title = T.sections.trend[product.trend.step] ?? T.sections.trend.day;
  const rows = product.trend.points.flatMap((p) => VERDICT_ORDER.map((v) => {
    const g = p.verdicts[v] ?? {};
    return [product.name, p.from, p.to, p.scans, p.interval, VERDICT[v], v, g.scans ?? 0, g.interval ?? 0,
      tableShare(g.share), tableShare(g.shareInterval)];
  }));
  const verdicts = trendVerdicts(product.trend.points);
  const shown = verdicts.length ? drawing((width) => trendChart(title, product.trend.points, verdicts, width))
    : noiseLine(T.sectionNoise);
  return section("trend", title, shown,
    ...table("trend", title, [C.product, C.from, C.to, C.periodScans, C.periodInterval, C.verdict, C.verdictCode,
      C.scans, C.interval, C.share, C.shareInterval], rows, fileName(product.name, "trend", figures)));
}

function daysSection(figures) {
  const rows = figures.days.map((d) => [d.day, d.scans, d.interval, tableShare(d.share), tableShare(d.shareInterval)]);
  const shown = figures.days.some((d) => d.scans && !noisy(d))
    ? drawing((width) => dayChart(T.sections.days, figures.days, width)) : noiseLine(T.sectionNoise);
  return section("days", T.sections.days, shown,
    ...table("days", T.sections.days, [C.day, C.scans, C.interval, C.share, C.shareInterval], rows,
      fileName("audience", "days", figures)));
}

// A level's name as the vendor gave it, in the page's language when given.
function levelName(product, id) {
  const label = product.levels.find((g) => g.value === id)?.label;
  if (!label) return T.values[id] ?? id;
  return typeof label === "string" ? label : label[document.documentElement.lang] ?? label.en ?? id;
}

// A product that states its levels: the share of players at each (the
// highest they meet), and what alone most often keeps them from the next.
function levelsSection(figures, product) {
  const rows = product.levels.map((g) => ({ label: levelName(product, g.value), scans: g.scans, interval: g.interval,
    share: g.share, shareInterval: g.shareInterval, colour: PLAIN }));
  const shown = rows.some((r) => r.scans && !noisy(r))
    ? [drawing((width) => bars(T.sections.levels, rows, width))]
    : [noiseLine(T.sectionNoise)];
  // Below the lowest level, what alone holds players back is the shortfalls' to say.
  for (const g of product.levels.filter((level) => level.above && level.value !== "below" && level.scans && !noisy(level))) {
    const top = g.heldBackBy.find((part) => part.ranked);
    const words = top
      ? fill(T.levelHeldBack, { level: levelName(product, g.value), above: levelName(product, g.above),
        part: partName(top.part), share: shareOf(top) })
      : fill(T.levelNothing, { level: levelName(product, g.value), above: levelName(product, g.above) });
    shown.push(element("p", words, "held-back"));
  }
  const rowsOfTable = product.levels.map((g) => {
    const top = g.heldBackBy?.find((part) => part.ranked);
    return [product.name, levelName(product, g.value), g.value, g.scans, g.interval, tableShare(g.share),
      tableShare(g.shareInterval), top ? partName(top.part) : "", top?.part ?? "", top ? tableShare(top.share) : ""];
  });
  return section("levels", T.sections.levels, element("p", T.levelsAbout), ...shown,
    ...table("levels", T.sections.levels, [C.product, C.level, C.levelCode, C.scans, C.interval, C.share,
      C.shareInterval, C.heldBackBy, C.heldBackByCode, C.heldBackShare], rowsOfTable, fileName(product.name, "levels", figures)));
}

function partsSection(figures, product) {
  const parts = Object.entries(product.parts);
  const rows = parts.flatMap(([part, groups]) => groups.map((g) => [product.name, partName(part), part,
    VERDICT[g.value], g.value, g.scans, g.interval, tableShare(g.share), tableShare(g.shareInterval)]));
  const groups = parts.flatMap(([, list]) => list.filter((g) => g.scans));
  const shown = groups.some((g) => !noisy(g))
    ? [verdictLegend(), drawing((width) => stackedRows(T.sections.parts,
      parts.map(([part, list]) => ({ label: partName(part), groups: list })), width))]
    : [noiseLine(T.sectionNoise)];
  if (groups.some((g) => !noisy(g)) && groups.some(noisy)) shown.push(element("p", T.noiseLeftOut, "unranked"));
  return section("parts", T.sections.parts, ...shown,
    ...table("parts", T.sections.parts, [C.product, C.part, C.partCode, C.verdict, C.verdictCode, C.scans, C.interval,
      C.share, C.shareInterval], rows, fileName(product.name, "parts", figures)));
}

function distributionSection(figures, product, name) {
  const groups = figures.distributions[name] || [];
  const judged = name === "cpu" || name === "gpu";
  const products = figures.products.map((p) => p.name);
  const rows = groups.map((g) => ({ label: label(g.value), scans: g.scans, interval: g.interval, share: g.share,
    shareInterval: g.shareInterval, colour: judged ? (g.verdicts || {})[product.name] ?? "other" : PLAIN }));
  // Each product's verdict on a model in words, then as its code for machines.
  const cells = groups.map((g) => [label(g.value), g.key ?? g.value, g.scans, g.interval, tableShare(g.share),
    tableShare(g.shareInterval), ...(judged ? products.flatMap((p) => {
      const code = (g.verdicts || {})[p] ?? "";
      return [VERDICT[code] ?? code, code];
    }) : [])]);
  // A model's colour is its verdict for the chosen product; "other" for a
  // value that is no one model.
  const colours = judged
    ? [element("p", fill(T.coloursFor, { product: product.name })),
      verdictLegend(["recommended", "minimum", "below", "compare", "other"])] : [];
  // Nothing named: every value was folded into "other" for want of scans.
  const shown = groups.some((g) => g.value !== "other") ? [...colours, drawing((width) => bars(T.sections[name], rows, width))]
    : [noiseLine(T.sectionNoise)];
  return section(name, T.sections[name], ...shown,
    ...table(name, T.sections[name], [C.value, C.code, C.scans, C.interval, C.share, C.shareInterval,
      ...(judged ? products.flatMap((p) => [p, fill(C.codeOf, { name: p })]) : [])], cells,
    fileName("audience", name, figures)));
}

// Links to each section, by its heading.
function contents(sections) {
  const nav = element("nav", undefined, "contents");
  nav.setAttribute("aria-label", T.contents);
  const list = element("ol");
  for (const box of sections) {
    const item = element("li");
    const link = element("a", box.querySelector("h2").textContent);
    link.href = `#${box.id}`;
    item.append(link);
    list.append(item);
  }
  nav.append(list);
  return nav;
}

// What the figures' releases mean for this range: a product released only
// from some day on, and requirements that changed within it.
function releaseNotes(figures) {
  if (!figures.days.length) return [];
  const notes = [];
  for (const product of figures.products)
    if (product.since !== figures.from)
      notes.push(fill(product.since ? T.since : T.notReleased, { product: product.name, day: product.since }));
  if (figures.requirementsChanged) notes.push(T.changed);
  return notes.map((note) => element("p", note, "release-note"));
}

function render(figures) {
  const product = figures.products.find((p) => p.name === $("product").value) || figures.products[0];
  // Dates are not broken at their hyphens.
  const day = (iso) => iso.replaceAll("-", "\u2011");
  const total = fill(T.total,
    { scans: roughCount(figures.scans, figures.interval), from: day(figures.from), to: day(figures.to) });
  // A young deployment: say so in one line rather than draw noise.
  if (figures.products.length && figures.products.every(allNoise)) return hideFigures(fill(T.pageNoise, { total }));
  $("status").textContent = total;
  $("figures").hidden = false;
  drawings = [];
  drawnWidth = $("charts").clientWidth;
  // The answer first, so that a phone shows it without scrolling.
  const answer = overallSection(figures);
  $("answer").replaceChildren(answer);
  const sections = [];
  if (product?.levels) sections.push(levelsSection(figures, product));
  if (product?.shortfalls) sections.push(shortfallsSection(figures, product));
  if (product?.trend) sections.push(trendSection(figures, product));
  sections.push(daysSection(figures));
  if (product) sections.push(partsSection(figures, product));
  for (const name of DISTRIBUTIONS) sections.push(distributionSection(figures, product ?? { name: "" }, name));
  // ε as the service states it: a parameter, not a figure to round.
  const approximate = fill(T.approximate, { epsilon: String(figures.epsilon) });
  $("charts").replaceChildren(contents([answer, ...sections]), element("p", approximate, "approximate"),
    element("p", T.whiskers, "whiskers-note"), ...releaseNotes(figures), ...sections);
}

// Why the range cannot be asked for, or nothing.
function rangeProblem(from, to) {
  if (!from || !to) return T.badDates;
  if (from > to) return T.reversed;
  if ((Date.parse(to) - Date.parse(from)) / DAY_MS + 1 > MAX_DAYS) return fill(T.badRange, { count: MAX_DAYS });
  return "";
}

function hideFigures(message) {
  $("figures").hidden = true;
  $("answer").replaceChildren();
  $("charts").replaceChildren();
  drawings = [];
  $("status").textContent = message;
  $("status").focus();
}

function forgetToken() {
  sessionStorage.removeItem(TOKEN_KEY);
  $("token").value = "";
  $("sign-out").hidden = true;
}

let figures = null;
let asked = 0; // the latest request: an earlier answer arriving late is dropped

async function show(event) {
  event?.preventDefault();
  const from = $("from").value, to = $("to").value;
  const problem = rangeProblem(from, to);
  if (problem) return hideFigures(problem);
  const token = $("token").value.trim();
  const request = ++asked;
  $("status").textContent = T.loading;
  let response, answer;
  try {
    response = await fetch(`/api/device-check/audience?${new URLSearchParams({ from, to })}`,
      { headers: { Authorization: `Bearer ${token}` }, cache: "no-store" });
    if (response.ok) answer = await response.json();
  } catch {
    response = null;
  }
  if (request !== asked) return;
  if (response?.status === 401) forgetToken();
  if (!response?.ok) return hideFigures({ 401: T.signIn, 429: T.tooMany }[response?.status] ?? T.failed);
  sessionStorage.setItem(TOKEN_KEY, token);
  $("sign-out").hidden = false;
  figures = answer;
  // No day released: nothing at all. A released range whose noise came to
  // less than none is still figures, too few to tell.
  if (!figures.scans && !figures.interval) return hideFigures(T.none);
  const select = $("product");
  const chosen = select.value;
  select.replaceChildren(...figures.products.map((p) => element("option", p.name)));
  if (figures.products.some((p) => p.name === chosen)) select.value = chosen;
  render(figures);
}

function signOut() {
  forgetToken();
  figures = null;
  ++asked;
  hideFigures(T.signedOut);
}

const isoDay = (time) => new Date(time).toISOString().slice(0, 10);

// The `days` closed days up to yesterday (UTC): the service releases no
// figures of a day still open.
function chooseRange(days) {
  const yesterday = Date.now() - DAY_MS;
  $("to").value = isoDay(yesterday);
  $("from").value = isoDay(yesterday - (days - 1) * DAY_MS);
}

function presetButtons() {
  const presets = [...PRESET_DAYS.map((days) => [days, fill(T.last, { count: days })]),
    [MAX_DAYS, fill(T.all, { count: MAX_DAYS })]];
  return presets.map(([days, words]) => {
    const button = element("button", words);
    button.type = "button";
    button.dataset.days = days;
    button.addEventListener("click", () => {
      chooseRange(days);
      $("sign-in").requestSubmit();
    });
    return button;
  });
}

function start() {
  for (const [id, key] of [["token-label", "token"], ["from-label", "from"], ["to-label", "to"], ["show", "show"],
    ["product-label", "product"], ["sign-out", "signOut"], ["presets-label", "presets"]]) {
    $(id).textContent = T[key];
  }
  $("presets").append(...presetButtons());
  chooseRange(30);
  $("token").value = sessionStorage.getItem(TOKEN_KEY) || "";
  $("sign-in").addEventListener("submit", show);
  $("sign-out").addEventListener("click", signOut);
  $("product").addEventListener("change", () => figures && render(figures));
  new ResizeObserver(redraw).observe($("charts"));
  if ($("token").value) show();
}

start();
