// What the report and audience pages share: the page's language and the
// two smallest helpers for building it.

// The page's language when `texts` has it, else English.
export const languageOf = (texts) =>
  texts[document.documentElement.lang] ? document.documentElement.lang : "en";

export const $ = (id) => document.getElementById(id);

// An element holding `text` as text, never as HTML.
export function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}
