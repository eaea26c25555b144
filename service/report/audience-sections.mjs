// The audience page's sections, each drawn from the answer by its
// renderer: a product's headline, levels, shortfalls, trend and parts, the
// range's scans per day, and any distribution. The answer gives the
// sections in the page's order, so the page keeps no order of its own.

import { $, element } from "./page.mjs";
import { PLAIN, SHORTFALL_BARS, bars, dayChart, drawing, legend, shareBar, shortfallChart, stackedRows, startDrawings,
  trendChart, trendVerdicts, verdictLegend } from "./audience-charts.mjs";
import { fileName, table } from "./audience-csv.mjs";
import { C, LANGUAGE, T, VERDICT, VERDICT_ORDER, fill, label, noisy, partInSentence, partList, partName, quotedLevel,
  quotedProduct, roughCount, shareOf, tableShare } from "./audience-words.mjs";

// A day in a sentence, not broken at its hyphens.
const day = (iso) => (iso ?? "").replaceAll("-", "\u2011");

const SHORTFALL_MEASURES = ["belowRecommended", "belowMinimum", "aloneRecommended", "aloneMinimum"];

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
  const shares = fill(T.shares, { scans: roughCount(figures.scans, figures.interval), product: quotedProduct(product.name),
    recommended: sentenceShare(group("recommended")), minimum: sentenceShare(group("minimum")),
    below: sentenceShare(group("below")) });
  return shares + (rest.length ? fill(T.unjudged, { share: shareOf(restShare) }) : "");
}

// The part that most often keeps players from the recommended, in words:
// only a ranked part, one that stands clear of the noise.
function heldBackSentence(product) {
  const first = product.shortfalls[0];
  if (!first?.ranked) return T.nothingShort;
  const part = partInSentence(first.part), short = shareOf(first.belowRecommended);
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
      lead.append(noiseLine(fill(T.productNoise, { product: quotedProduct(product.name) })));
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
    shown.push(element("p", fill(T.unranked, { parts: partList(unranked.map((s) => s.part)) }), "unranked"));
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
  return typeof label === "string" ? label : label[LANGUAGE] ?? label.en ?? id;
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
      ? fill(T.levelHeldBack, { level: quotedLevel(levelName(product, g.value)),
        above: quotedLevel(levelName(product, g.above)), part: partInSentence(top.part), share: shareOf(top) })
      : fill(T.levelNothing, { level: quotedLevel(levelName(product, g.value)),
        above: quotedLevel(levelName(product, g.above)) });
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

// Any distribution: a distribution of models (`judged`) is coloured by
// the chosen product's verdict on each and has a column per product.
function distributionSection(figures, product, { id: name, judged = false }) {
  const groups = figures.distributions[name] || [];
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
    ? [element("p", fill(T.coloursFor, { product: quotedProduct(product.name) })),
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
      notes.push(fill(product.since ? T.since : T.notReleased, { product: quotedProduct(product.name), day: day(product.since) }));
  if (figures.requirementsChanged) notes.push(T.changed);
  return notes.map((note) => element("p", note, "release-note"));
}

const PRODUCT_SECTIONS = { levels: levelsSection, shortfalls: shortfallsSection, trend: trendSection,
  parts: partsSection };
const RANGE_SECTIONS = { days: daysSection };

// Each section's renderer by where the answer keeps its figures; none for
// a section the chosen product lacks (levels it does not state) or one
// this page cannot draw.
const RENDERERS = {
  product: (figures, product, { id }) => product?.[id] && PRODUCT_SECTIONS[id]?.(figures, product),
  range: (figures, product, { id }) => RANGE_SECTIONS[id]?.(figures),
  distributions: (figures, product, entry) => distributionSection(figures, product ?? { name: "" }, entry),
};

// Draws the figures for the product chosen, or says in one line that
// there are too few to tell from the noise.
export function render(figures) {
  const product = figures.products.find((p) => p.name === $("product").value) || figures.products[0];
  const total = fill(T.total,
    { scans: roughCount(figures.scans, figures.interval), from: day(figures.from), to: day(figures.to) });
  // A young deployment: say so in one line rather than draw noise.
  if (figures.products.length && figures.products.every(allNoise)) return hideFigures(fill(T.pageNoise, { total }));
  $("status").textContent = total;
  $("figures").hidden = false;
  startDrawings($("charts").clientWidth);
  // The answer first, so that a phone shows it without scrolling.
  const answer = overallSection(figures);
  $("answer").replaceChildren(answer);
  const sections = figures.sections.map((entry) => RENDERERS[entry.in]?.(figures, product, entry)).filter(Boolean);
  // ε as the service states it: a parameter, not a figure to round.
  const approximate = fill(T.approximate, { epsilon: String(figures.epsilon) });
  $("charts").replaceChildren(contents([answer, ...sections]), element("p", approximate, "approximate"),
    element("p", T.whiskers, "whiskers-note"), ...releaseNotes(figures), ...sections);
}

export function hideFigures(message) {
  $("figures").hidden = true;
  $("answer").replaceChildren();
  $("charts").replaceChildren();
  startDrawings();
  $("status").textContent = message;
  $("status").focus();
}
