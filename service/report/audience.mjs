// The vendor's audience figures: what share of the players who scanned can
// run each product, what most often holds them back, how that moves over
// time, and what their PCs are made of. Drawn as plain SVG from the
// service's answer, its sections in the order the answer gives them; every
// table can be saved as CSV. The token lives in this tab's sessionStorage
// only. This module wires the sign-in, the sections and the charts.

import { $, element } from "./page.mjs";
import { redraw } from "./audience-charts.mjs";
import { render } from "./audience-sections.mjs";
import { startSignIn } from "./audience-sign-in.mjs";

let figures = null;

// The products of the answer to choose from, the one chosen kept.
function offerProducts(products) {
  const select = $("product");
  const chosen = select.value;
  select.replaceChildren(...products.map((p) => element("option", p.name)));
  if (products.some((p) => p.name === chosen)) select.value = chosen;
}

startSignIn((answer) => {
  figures = answer;
  offerProducts(figures.products);
  render(figures);
}, () => {
  figures = null;
});
$("product").addEventListener("change", () => figures && render(figures));
new ResizeObserver(() => redraw($("charts").clientWidth || $("answer").clientWidth)).observe($("charts"));
