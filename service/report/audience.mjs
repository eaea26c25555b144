// The vendor's audience figures: what share of the players who scanned can
// run each product, what most often holds them back, how that moves over
// time, and what their PCs are made of. Drawn as plain SVG from the
// service's answer; every table can be saved as CSV. The token lives in
// this tab's sessionStorage only.

import { $, VERDICTS, element, languageOf } from "./page.mjs";

const TEXTS = {
  en: {
    title: "PC Check audience", token: "Access token", from: "From", to: "To", show: "Show",
    signOut: "Sign out", signedOut: "Signed out: the token was forgotten.",
    presets: "Range:", last: (days) => `last ${days} days`, all: (days) => `all (${days} days)`,
    loading: "Loading…", signIn: "The token was not accepted.", tooMany: "Too many failed sign-ins: wait a minute.",
    badRange: (days) => `Choose a range of at most ${days} days.`, reversed: "The start date is after the end date.",
    badDates: "Enter both dates.", failed: "The figures could not be loaded. Try again later.",
    product: "Details for", csv: "Download CSV", tableOf: (name) => `${name}: table`, contents: "Contents",
    none: "No scans in this range.", total: (n, from, to) => `Scans from ${from} to ${to}: ${n}.`,
    percent: (n) => `${n}\u00a0%`, plusMinus: (n, interval) => `${n}\u00a0±\u00a0${interval}`,
    sharePlusMinus: (n, interval) => `${n}\u00a0±\u00a0${interval}\u00a0%`, about: (n) => `about ${n}`,
    noise: "within the noise", noiseShare: "a share within the noise",
    shares: (n, product, recommended, minimum, below) =>
      `Of ${n} scans, ${recommended} can run ${product} at recommended, ${minimum} at minimum; ${below} fall below.`,
    unjudged: (rest) => ` ${rest} could not be judged in full.`,
    productNoise: (product) => `Too few scans to tell who can run ${product} from the noise.`,
    pageNoise: "Too few scans in this range to tell any figure from the noise: choose a longer range, or wait for more scans.",
    sectionNoise: "Too few scans to tell these figures from the noise.",
    heldBack: (part, short, alone) =>
      `Most often holding players back from recommended: ${part}, short for ${short} of all scans (the only part short for ${alone} of all scans).`,
    heldBackShort: (part, short) => `Most often holding players back from recommended: ${part}, short for ${short} of all scans.`,
    nothingShort: "No part falls short of recommended by more than the noise.",
    shortfallsAbout: "Parts ranked by the share of all scans short of recommended on them.",
    unranked: (parts) => `Short of recommended by no more than the noise, so not ranked: ${parts}.`,
    list: (items) => items.join(", "),
    noiseLeftOut: "Shares within the noise are left out of the bars.",
    whiskers: "The thin line across each bar's end, and the band around each line, span its ± range.",
    measures: { belowRecommended: "short of recommended", belowMinimum: "below minimum",
      aloneRecommended: "the only part short of recommended", aloneMinimum: "the only part below minimum" },
    coloursFor: (product) => `Colours: the verdict for ${product}.`,
    approximate: (epsilon) => `Every figure is approximate: noise is added so that no figure reveals any one player's scan (ε = ${epsilon} per scan). "±" holds the true figure 19 times in 20; a figure whose ± reaches 0 is within the noise and is not drawn, and a value is named only when it stands clear of that noise.`,
    since: (product, day) => `Figures for ${product} start on ${day}, the first day released with it.`,
    notReleased: (product) => `No day in this range was released with ${product} yet.`,
    changed: "Other requirements judged part of this range: each day counts as it was judged when it was released.",
    sections: { overall: "Who can run each product", shortfalls: "What holds players back",
      trend: { day: "Verdicts per day", week: "Verdicts per week" }, days: "Scans per day", parts: "Verdicts per part",
      windows: "Windows", cpu: "Processors", gpu: "Graphics", memory: "Memory (GB)",
      disk: "Largest free disk space (GB)", directx: "Direct3D 11", x64: "64-bit Windows", desktop: "Desktop PC" },
    columns: { product: "Product", part: "Part", partCode: "Part code", verdict: "Verdict", verdictCode: "Verdict code",
      scans: "Scans", interval: "±", share: "%", shareInterval: "% ±", day: "Day", from: "From", to: "To",
      value: "Value", code: "Code", rank: "Rank", periodScans: "Scans in period", periodInterval: "Scans in period ±",
      codeOf: (name) => `${name} (code)` },
    parts: { os: "Windows", x64: "64-bit", cpu: "Processor", gpu: "Graphics", ram: "Memory", directx: "Direct3D", disk: "Disk" },
    values: { other: "other", unknown: "unknown", yes: "yes", no: "no", found: "found", "not found": "not found" },
  },
  zh: {
    title: "电脑检测受众", token: "访问令牌", from: "开始", to: "结束", show: "显示",
    signOut: "退出", signedOut: "已退出：令牌已清除。",
    presets: "范围：", last: (days) => `最近 ${days} 天`, all: (days) => `全部（${days} 天）`,
    loading: "正在加载…", signIn: "令牌无效。", tooMany: "登录失败次数过多，请稍候一分钟。",
    badRange: (days) => `请选择不超过 ${days} 天的范围。`, reversed: "开始日期晚于结束日期。",
    badDates: "请填写两个日期。", failed: "无法加载数据，请稍后再试。",
    product: "详细数据对应产品：", csv: "下载 CSV", tableOf: (name) => `${name}：表格`, contents: "目录",
    none: "此范围内没有检测。", total: (n, from, to) => `${from} 至 ${to} 的检测：${n} 次。`,
    percent: (n) => `${n}%`, plusMinus: (n, interval) => `${n}\u00a0±\u00a0${interval}`,
    sharePlusMinus: (n, interval) => `${n}\u00a0±\u00a0${interval}%`, about: (n) => `约 ${n}`,
    noise: "在噪声范围内", noiseShare: "噪声范围内的比例",
    shares: (n, product, recommended, minimum, below) =>
      `${n} 次检测中，${recommended} 可按推荐配置运行 ${product}，${minimum} 达到最低配置；${below} 低于最低配置。`,
    unjudged: (rest) => `${rest} 无法完全判断。`,
    productNoise: (product) => `检测次数太少，无法从噪声中分辨谁能运行 ${product}。`,
    pageNoise: "此范围内检测次数太少，任何数字都无法与噪声区分：请选择更长的范围，或等待更多检测。",
    sectionNoise: "检测次数太少，这些数字无法与噪声区分。",
    heldBack: (part, short, alone) =>
      `最常阻碍达到推荐配置的是${part}：全部检测中有 ${short} 在此项未达到推荐；全部检测中有 ${alone} 仅因此项未达到推荐。`,
    heldBackShort: (part, short) => `最常阻碍达到推荐配置的是${part}：全部检测中有 ${short} 在此项未达到推荐。`,
    nothingShort: "没有任何项目未达到推荐配置的比例超出噪声范围。",
    shortfallsAbout: "按未达到推荐配置的检测占全部检测的比例排列各项目。",
    unranked: (parts) => `以下项目未达到推荐的比例在噪声范围内，因此不排名：${parts}。`,
    list: (items) => items.join("、"),
    noiseLeftOut: "在噪声范围内的比例不画入条形图。",
    whiskers: "每个条形末端的细线以及每条折线周围的色带表示其 ± 范围。",
    measures: { belowRecommended: "未达到推荐", belowMinimum: "低于最低",
      aloneRecommended: "仅此一项未达到推荐", aloneMinimum: "仅此一项低于最低" },
    coloursFor: (product) => `颜色：${product} 的结论。`,
    approximate: (epsilon) => `所有数字均为近似值：为使任何数字都无法透露某位玩家的检测结果，数字中加入了噪声（每次检测 ε = ${epsilon}）。"±" 范围有 95% 的把握包含真实数字；± 范围包含 0 的数字在噪声范围内，不会画出；只有明显高于噪声的值才会单独列出。`,
    since: (product, day) => `${product} 的数字从 ${day} 开始，即首个包含该产品的发布日。`,
    notReleased: (product) => `此范围内还没有包含 ${product} 的已发布日期。`,
    changed: "此范围内部分日期由其他配置要求判定：每天按发布时的判定计数。",
    sections: { overall: "各产品可运行比例", shortfalls: "阻碍玩家的项目",
      trend: { day: "每日结论", week: "每周结论" }, days: "每日检测次数", parts: "各项目结论",
      windows: "Windows", cpu: "处理器", gpu: "显卡", memory: "内存 (GB)",
      disk: "最大可用磁盘空间 (GB)", directx: "Direct3D 11", x64: "64 位 Windows", desktop: "台式机" },
    columns: { product: "产品", part: "项目", partCode: "项目代码", verdict: "结论", verdictCode: "结论代码",
      scans: "检测次数", interval: "±", share: "%", shareInterval: "% ±", day: "日期", from: "开始", to: "结束",
      value: "值", code: "代码", rank: "排名", periodScans: "期间检测次数", periodInterval: "期间检测次数 ±",
      codeOf: (name) => `${name}（代码）` },
    parts: { os: "Windows", x64: "64 位", cpu: "处理器", gpu: "显卡", ram: "内存", directx: "Direct3D", disk: "磁盘" },
    values: { other: "其他", unknown: "未知", yes: "是", no: "否", found: "已检测到", "not found": "未检测到" },
  },
};
const LANGUAGE = languageOf(TEXTS);
const T = TEXTS[LANGUAGE];
const C = T.columns;
const VERDICT = VERDICTS[LANGUAGE];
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
const numbers = new Intl.NumberFormat(LANGUAGE === "zh" ? "zh-CN" : "en-US");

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
const percent = (share) => T.percent(share > 0 && share < 0.005 ? "<1" : Math.round(100 * share));
// Shares in tables and CSV: one decimal, unlocalized.
const tableShare = (share) => (100 * (share ?? 0)).toFixed(1);
// A figure is within the noise when its ± reaches 0, as a count or as a
// share: it may be none at all. An interval of 0 means no noise was added,
// and a count of 0 is then none.
const noisy = (g) => (g.interval > 0 && g.scans <= g.interval) || (g.shareInterval > 0 && g.share <= g.shareInterval);
// A count with its ±, when it has one.
const countOf = (g) => (g.interval ? T.plusMinus(count(g.scans), count(g.interval)) : count(g.scans));
// A share with its ± in whole points, the ± rounded up so as never to
// claim more than the figures hold.
function shareOf(g) {
  if (noisy(g)) return T.noise;
  if (!g.shareInterval) return percent(g.share);
  return T.sharePlusMinus(Math.round(100 * g.share), Math.max(1, Math.ceil(100 * g.shareInterval - 1e-9)));
}
// A count rounded to what its ± supports: to the place of the ±'s leading
// digit, the ± itself to two digits, rounded up.
function roughCount(scans, interval) {
  if (!interval) return count(scans);
  const digits = Math.floor(Math.log10(interval));
  const place = 10 ** Math.max(0, digits), step = 10 ** Math.max(0, digits - 1);
  return T.about(T.plusMinus(count(Math.round(scans / place) * place), count(Math.ceil(interval / step) * step)));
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
const tipOf = (name, g) => `${name}: ${countOf(g)} (${shareOf(g)})`;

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
  const valueWidth = textWidth(T.sharePlusMinus(100, 10)) + GAP_PX;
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
        plot.append(text(labelWidth + 4, middle(row, high), `${T.measures[measure]}: ${T.noise}`, { class: "noise" }));
        return;
      }
      const at = (share) => labelWidth + (area * Math.min(Math.max(share, 0), top)) / top;
      const length = Math.max(at(figure.share) - labelWidth, 1);
      const spread = figure.shareInterval ?? 0;
      plot.append(bar(labelWidth, row, length, high, colour, tipOf(`${partName(s.part)}, ${T.measures[measure]}`, figure)));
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
  const left = textWidth(T.percent(100)) + GAP_PX;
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
    yAxis(plot, ticks, (tick) => T.percent(tick), { left, width, top, base });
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
      const p = points[i], period = p.from === p.to ? p.from : `${p.from} – ${p.to}`;
      const dot = svg("circle", { cx: x(i), cy: y(g.share), r: 3, fill: noisy(g) ? "none" : colourOf(verdict),
        stroke: colourOf(verdict) });
      const tip = svg("title");
      tip.textContent = tipOf(`${period}, ${VERDICT[verdict]}`, g);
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
      `${d.day}: ${countOf(d)}`));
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
    segments(plot, r.groups, { x: labelWidth, y, area, high }, (g) => `${r.label}, ${VERDICT[g.value]}`);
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
  const values = rows.map((r) => (noisy(r) ? T.noise : `${countOf(r)} · ${shareOf(r)}`));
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
  wrap.append(element("summary", T.tableOf(title)));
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
  return T.shares(roughCount(figures.scans, figures.interval), product.name, sentenceShare(group("recommended")),
    sentenceShare(group("minimum")), sentenceShare(group("below"))) + (rest.length ? T.unjudged(shareOf(restShare)) : "");
}

// The part that most often keeps players from the recommended, in words:
// only a ranked part, one that stands clear of the noise.
function heldBackSentence(product) {
  const first = product.shortfalls[0];
  if (!first?.ranked) return T.nothingShort;
  if (noisy(first.aloneRecommended)) return T.heldBackShort(partName(first.part), shareOf(first.belowRecommended));
  return T.heldBack(partName(first.part), shareOf(first.belowRecommended), shareOf(first.aloneRecommended));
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
      lead.append(noiseLine(T.productNoise(product.name)));
      content.push(lead);
      continue;
    }
    lead.append(element("p", sharesSentence(figures, product), "shares"));
    if (product.shortfalls) lead.append(element("p", heldBackSentence(product), "held-back"));
    lead.append(drawing((width) => shareBar(product.name, product.overall, width)),
      legend(product.overall.filter((g) => g.scans || ["recommended", "minimum", "below"].includes(g.value))
        .map((g) => [g.value, `${VERDICT[g.value]} ${shareOf(g)}`])));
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
  const header = [C.rank, C.product, C.part, C.partCode, ...SHORTFALL_MEASURES.flatMap((m) =>
    [T.measures[m], `${T.measures[m]} ${C.interval}`, `${T.measures[m]} ${C.share}`, `${T.measures[m]} ${C.shareInterval}`])];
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
    shown.push(element("p", T.unranked(T.list(unranked.map((s) => partName(s.part)))), "unranked"));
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
    ? [element("p", T.coloursFor(product.name)), verdictLegend(["recommended", "minimum", "below", "compare", "other"])] : [];
  // Nothing named: every value was folded into "other" for want of scans.
  const shown = groups.some((g) => g.value !== "other") ? [...colours, drawing((width) => bars(T.sections[name], rows, width))]
    : [noiseLine(T.sectionNoise)];
  return section(name, T.sections[name], ...shown,
    ...table(name, T.sections[name], [C.value, C.code, C.scans, C.interval, C.share, C.shareInterval,
      ...(judged ? products.flatMap((p) => [p, C.codeOf(p)]) : [])], cells, fileName("audience", name, figures)));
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
    if (product.since !== figures.from) notes.push(product.since ? T.since(product.name, product.since) : T.notReleased(product.name));
  if (figures.requirementsChanged) notes.push(T.changed);
  return notes.map((note) => element("p", note, "release-note"));
}

function render(figures) {
  const product = figures.products.find((p) => p.name === $("product").value) || figures.products[0];
  // Dates are not broken at their hyphens.
  const day = (iso) => iso.replaceAll("-", "\u2011");
  const total = T.total(roughCount(figures.scans, figures.interval), day(figures.from), day(figures.to));
  // A young deployment: say so in one line rather than draw noise.
  if (figures.products.length && figures.products.every(allNoise)) return hideFigures(`${total} ${T.pageNoise}`);
  $("status").textContent = total;
  $("figures").hidden = false;
  drawings = [];
  drawnWidth = $("charts").clientWidth;
  // The answer first, so that a phone shows it without scrolling.
  const answer = overallSection(figures);
  $("answer").replaceChildren(answer);
  const sections = [];
  if (product?.shortfalls) sections.push(shortfallsSection(figures, product));
  if (product?.trend) sections.push(trendSection(figures, product));
  sections.push(daysSection(figures));
  if (product) sections.push(partsSection(figures, product));
  for (const name of DISTRIBUTIONS) sections.push(distributionSection(figures, product ?? { name: "" }, name));
  $("charts").replaceChildren(contents([answer, ...sections]), element("p", T.approximate(figures.epsilon), "approximate"),
    element("p", T.whiskers, "whiskers-note"), ...releaseNotes(figures), ...sections);
}

// Why the range cannot be asked for, or nothing.
function rangeProblem(from, to) {
  if (!from || !to) return T.badDates;
  if (from > to) return T.reversed;
  if ((Date.parse(to) - Date.parse(from)) / DAY_MS + 1 > MAX_DAYS) return T.badRange(MAX_DAYS);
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
  return [...PRESET_DAYS.map((days) => [days, T.last(days)]), [MAX_DAYS, T.all(MAX_DAYS)]].map(([days, words]) => {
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
  document.title = T.title;
  $("title").textContent = T.title;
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
