// The audience page's sign-in: the token, kept in this tab's
// sessionStorage only and forgotten once refused, the range and its
// presets, and the request for the figures.

import { $, element } from "./page.mjs";
import { hideFigures } from "./audience-sections.mjs";
import { T, fill } from "./audience-words.mjs";

const TOKEN_KEY = "pc-check-audience-token";
const PRESET_DAYS = [7, 30, 90];
const DAY_MS = 86400000;
const MAX_DAYS = Number(document.documentElement.dataset.maxDays);

// Why the range cannot be asked for, or nothing.
function rangeProblem(from, to) {
  if (!from || !to) return T.badDates;
  if (from > to) return T.reversed;
  if ((Date.parse(to) - Date.parse(from)) / DAY_MS + 1 > MAX_DAYS) return fill(T.badRange, { count: MAX_DAYS });
  return "";
}

function forgetToken() {
  sessionStorage.removeItem(TOKEN_KEY);
  $("token").value = "";
  $("sign-out").hidden = true;
}

let asked = 0; // the latest request: an earlier answer arriving late is dropped
// What to do with the figures of each answer, and on signing out.
let shown = () => {}, signedOut = () => {};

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
  // No day released: nothing at all. A released range whose noise came to
  // less than none is still figures, too few to tell.
  if (!answer.scans && !answer.interval) return hideFigures(T.none);
  shown(answer);
}

function signOut() {
  forgetToken();
  signedOut();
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
  const presets = [...PRESET_DAYS, MAX_DAYS].map((days) => [days, fill(T.last, { count: days })]);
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

// Labels the form and signs in with a token kept from earlier in this tab;
// `onFigures(answer)` is called with each answer, `onSignOut()` on signing
// out.
export function startSignIn(onFigures, onSignOut) {
  shown = onFigures;
  signedOut = onSignOut;
  for (const [id, key] of [["token-label", "token"], ["from-label", "from"], ["to-label", "to"], ["show", "show"],
    ["product-label", "product"], ["sign-out", "signOut"], ["presets-label", "presets"]]) {
    $(id).textContent = T[key];
  }
  $("presets").append(...presetButtons());
  chooseRange(30);
  $("token").value = sessionStorage.getItem(TOKEN_KEY) || "";
  $("sign-in").addEventListener("submit", show);
  $("sign-out").addEventListener("click", signOut);
  if ($("token").value) show();
}
