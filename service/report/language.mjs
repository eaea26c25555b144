// Which of the report's languages a visit gets. A path prefix names one
// ("/ru/pc-check/report/"); "/zh/", which the checker sends for any Chinese
// Windows, is Chinese of the browser's script. Without a prefix the choice
// made on this browser holds, else the first of the browser's languages the
// page has, else English. No DOM here: the table of choices is tested alone.

const TRADITIONAL = /^zh-(tw|hk|mo|hant)\b/;

// The language of ours a browser's tag ("de-AT", "zh-Hant-TW", "pt") asks
// for, or none.
export function languageFor(tag, available) {
  const asked = String(tag).toLowerCase();
  if (asked === "zh" || asked.startsWith("zh-")) {
    const chinese = TRADITIONAL.test(asked) ? "zh-tw" : "zh";
    return available.includes(chinese) ? chinese : null;
  }
  if (available.includes(asked)) return asked;
  const primary = asked.split("-")[0];
  return available.find((id) => id.split("-")[0] === primary) ?? null;
}

// The prefix's language, when the path starts with one.
export function prefixOf(path, available) {
  const first = String(path).split("/")[1] ?? "";
  return first !== "en" && available.includes(first) ? first : null;
}

export function chooseLanguage(path, stored, browserLanguages, available) {
  const prefix = prefixOf(path, available);
  const remembered = available.includes(stored) ? stored : null;
  if (prefix === "zh") {
    if (remembered === "zh" || remembered === "zh-tw") return remembered;
    const chinese = browserLanguages.map((tag) => languageFor(tag, available)).find((id) => id === "zh" || id === "zh-tw");
    return chinese ?? "zh";
  }
  if (prefix) return prefix;
  if (remembered) return remembered;
  for (const tag of browserLanguages) {
    const id = languageFor(tag, available);
    if (id) return id;
  }
  return "en";
}

// Where the report and the audience page live in `id`.
export const reportPath = (id) => `${id === "en" ? "" : `/${id}`}/pc-check/report/`;
export const audiencePath = (id) => `${id === "en" ? "" : `/${id}`}/pc-check/audience/`;
