// Small DOM helpers. Nothing here runs at import time, so node can import
// the module (escapeHtml and debounce need no document at all).

// The element with that id, or null.
export function el(id) {
  return document.getElementById(id);
}

// Text made safe for element content and for quoted attribute values: "&",
// "<", ">", '"' and "'" become character references; a missing value gives
// the empty text. Every catalogue text that enters markup goes through it.
export function escapeHtml(s) {
  if (s === undefined || s === null) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A function that calls fn with its latest arguments once ms milliseconds
// have passed without another call: only the last of a burst runs.
export function debounce(fn, ms) {
  let timer = null;
  return function (...args) {
    clearTimeout(timer);
    timer = setTimeout(() => fn.apply(this, args), ms);
  };
}
