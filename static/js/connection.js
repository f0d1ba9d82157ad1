// The banner at the top of the page (#connection-banner): it tells that the
// server cannot be reached, or that a list the page shows could not be
// loaded, and offers to try again.
//
// Rules:
// 1. A call that finds the server unreachable shows the banner; the next
//    reply of the server to any call hides it and repeats the loads that
//    failed meanwhile, so the page catches up by itself.
// 2. A load the server refused keeps the banner, with the server's words,
//    until that load succeeds (through Retry or any later load of it).
// 3. Retry repeats every load that failed, in the order they failed, each
//    once; with none pending it reloads the gallery, which also tells
//    whether the server is back.
import { failureText, watchServer } from './api.js';
import { el } from './lib/dom.js';

export const OFFLINE_TEXT = 'Cannot reach the KIVO server. Changes are not saved.';

const pending = new Map(); // what failed -> how to load it again
let mode = null; // null (hidden), "offline" or "refused"
let fallback = () => {};

// `reload()` is what Retry runs when no load is pending.
export function mountConnectionBanner({ reload }) {
  fallback = reload;
  el('connection-retry').addEventListener('click', retry);
  watchServer((answered) => {
    if (!answered) show('offline', OFFLINE_TEXT);
    else if (mode === 'offline') {
      hide();
      runPending();
    }
  });
}

// The load `what` ("gallery", "start-up"...) failed with err; `again()`
// repeats it. A newer failure of the same load replaces the older.
export function loadFailed(what, err, again) {
  pending.delete(what);
  pending.set(what, again);
  if (err && err.offline) show('offline', OFFLINE_TEXT);
  else if (mode !== 'offline') show('refused', 'Loading failed: ' + failureText(err));
}

// The load `what` succeeded: it is no longer pending.
export function loaded(what) {
  pending.delete(what);
  if (mode === 'refused' && pending.size === 0) hide();
}

// The banner sticks to the top of the window; the bulk bar, which sticks
// there too, stands below it (--banner-height, with the banner's margin).
function show(nextMode, text) {
  mode = nextMode;
  const banner = el('connection-banner');
  el('connection-banner-text').textContent = text;
  banner.classList.remove('hidden');
  const margin = parseFloat(getComputedStyle(banner).marginBottom) || 0;
  document.documentElement.style.setProperty('--banner-height', banner.offsetHeight + margin + 'px');
}

function hide() {
  mode = null;
  el('connection-banner').classList.add('hidden');
  document.documentElement.style.removeProperty('--banner-height');
}

async function retry() {
  const button = el('connection-retry');
  button.disabled = true;
  try {
    if (pending.size === 0) await fallback();
    else await runPending();
  } finally {
    button.disabled = false;
  }
}

// Each pending load runs once, one after another; one that fails again
// is pending again (loadFailed).
async function runPending() {
  const loads = Array.from(pending.values());
  pending.clear();
  for (const load of loads) await load();
}
