// The audience page's tables: each figure's table beside its chart, saved
// as CSV with a byte order mark and a file name with the product and the
// dates.

import { element } from "./page.mjs";
import { T, fill } from "./audience-words.mjs";

// A table of the figures and its CSV, beside the chart.
export function table(name, title, header, rows, file) {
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

export const fileName = (prefix, name, figures) => `${slug(prefix)}-${name}-${figures.from}-to-${figures.to}.csv`;
