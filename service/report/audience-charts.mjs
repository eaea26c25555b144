// The audience page's chart kit: plain SVG bars, axes, whiskers and
// legends, drawn one viewBox unit to one CSS pixel at the width of their
// box, and drawn again when the box changes width.

import { element } from "./page.mjs";
import { T, VERDICT, VERDICT_ORDER, count, countOf, fill, noisy, partName, shareOf, tipOf } from "./audience-words.mjs";

// The bars of a part's shortfall, in the order drawn, and their colours.
export const SHORTFALL_BARS = [["belowRecommended", "minimum"], ["belowMinimum", "below"], ["aloneRecommended", "plain"]];
const SVG = "http://www.w3.org/2000/svg";
// Charts are drawn one viewBox unit to one CSS pixel, as wide as their box,
// so their text keeps the size report.css gives it (.chart text).
const TEXT_PX = 13;
const BIG_TEXT_PX = 15;
const GAP_PX = 8;

// Colours come from report.css: a verdict's from its custom property, any
// other bar's from --plain.
const colourOf = (name) => getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
export const PLAIN = "plain";
// Text drawn on a bar of this colour is light; on any other, dark.
const DARK_FILLS = new Set(["unknown", "other", PLAIN]);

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
export function shareBar(title, overall, width) {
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
export function shortfallChart(title, shortfalls, width) {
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
export const trendVerdicts = (points) => VERDICT_ORDER.filter((v) =>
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
export function trendChart(title, points, verdicts, width) {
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
export function dayChart(title, days, width) {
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
export function stackedRows(title, rows, width) {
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
export function bars(title, rows, width) {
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
export function legend(items) {
  const list = element("ul", undefined, "legend");
  for (const [colour, words] of items) {
    const item = element("li");
    item.append(element("span", undefined, `swatch ${colour}`), words);
    list.append(item);
  }
  return list;
}

export const verdictLegend = (verdicts = VERDICT_ORDER) => legend(verdicts.map((v) => [v, VERDICT[v]]));

// Charts are redrawn when their box changes width: [[box, draw(width)]].
let drawings = [];
let drawnWidth = 0;

export function drawing(draw) {
  const box = element("div", undefined, "chart-box");
  box.append(draw(drawnWidth));
  drawings.push([box, draw]);
  return box;
}

// Forgets the charts drawn so far; those drawn next are `width` wide.
export function startDrawings(width = drawnWidth) {
  drawings = [];
  drawnWidth = width;
}

export function redraw(width) {
  if (!width || width === drawnWidth) return;
  drawnWidth = width;
  for (const [box, draw] of drawings) box.replaceChildren(draw(width));
}
