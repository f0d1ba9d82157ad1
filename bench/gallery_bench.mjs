// The gallery's figures in a headless Chromium, against a running kivo.
//
//   node bench/gallery_bench.mjs <base URL> [rounds] [rare word] [common word]
//
// Each round opens the page in a fresh browser context (no cache, no stored
// preferences) at 1440 x 900 and measures, in the page's own clock:
//  - first cards: from the navigation's start to the frame after the first
//    real card (`#gallery .card[data-asset-id]`, not a placeholder) is in
//    the document, that is once it is painted;
//  - a jump to the middle, then to the end of the gallery: from the
//    scrollTo of the window to the first frame in which every card that
//    meets the viewport is a real card (and there is at least one);
//  - a search: the rare word, then (from the top again) the common word,
//    typed into `#filter-q` at 60 ms a key; from the end of the typing
//    pause (250 ms after the last input event) to the first frame in which
//    the first asset of the first reply to that search (a page of records
//    or the compact index, whichever the page asks for first) is a real
//    card in the viewport and no placeholder meets it;
//  - DOM nodes (every element) and the JS heap in use after a forced
//    garbage collection, once the page has settled after loading (see
//    settle), and again after the jumps and the searches: the larger of
//    each. The jumps start from a settled page too.
// Before the rounds, one unmeasured visit lets the server make the
// thumbnails of the first view, which a library has long made.
//
// Prints one line of key=value pairs: first_cards_ms jump_middle_ms
// jump_end_ms search_rare_ms search_common_ms, each the best (lowest) of
// the rounds, and heap_mb dom_nodes, each the largest of them. A figure that never came within
// the time limit fails the run (exit 1, with what was waited for).
import process from 'node:process';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/browser/harness.mjs';

const VIEWPORT = { width: 1440, height: 900 };
const TYPE_DELAY_MS = 60;
const SEARCH_PAUSE_MS = 250; // the client's wait after the last keystroke
const SETTLE_MS = 1000;
const LIMIT_MS = 60000;
// Figures of weight, reported as the largest of the rounds; times are the
// smallest.
const HEAVIEST = new Set(['heap_mb', 'dom_nodes']);

const [base, roundsArg, rare = 'aurora', common = 'photo'] = process.argv.slice(2);
if (!base) {
  console.error('usage: gallery_bench.mjs <base URL> [rounds] [rare word] [common word]');
  process.exit(2);
}
const rounds = Number(roundsArg || 3);
const origin = new URL(base);

// In the page, before any of its scripts: the time the first real card
// was painted (the second animation frame after it entered the document
// runs once the frame that shows it is out); and the time of the last
// input event of the search box.
function pageProbe() {
  window.__bench = { firstCard: null, lastInput: null };
  const seen = () => document.querySelector('#gallery .card[data-asset-id]:not(.card-placeholder)');
  const observer = new MutationObserver(() => {
    if (window.__bench.firstCard !== null || !seen()) return;
    window.__bench.firstCard = -1;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__bench.firstCard = performance.now();
    }));
    observer.disconnect();
  });
  observer.observe(document, { childList: true, subtree: true });
  document.addEventListener('input', (e) => {
    if (e.target && e.target.id === 'filter-q') window.__bench.lastInput = performance.now();
  }, true);
}

// In the page: resolves with performance.now() of the first frame at which
// every card meeting the viewport is real, at least one is, and (when
// `id` is given) the card of that asset is among them. Rejects after
// `limit` ms.
function whenViewFilled({ id, limit }) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const meets = (el) => {
      const r = el.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth && r.height > 0;
    };
    const check = () => {
      const now = performance.now();
      const placeholders = [...document.querySelectorAll('#gallery .card-placeholder')].filter(meets);
      const real = [...document.querySelectorAll('#gallery .card[data-asset-id]:not(.card-placeholder)')]
        .filter(meets);
      const wanted = !id || real.some((el) => el.dataset.assetId === id);
      if (placeholders.length === 0 && real.length > 0 && wanted) return resolve(now);
      if (now - started > limit) {
        return reject(new Error(`view not filled after ${limit} ms: ${real.length} real cards, ` +
          `${placeholders.length} placeholders, wanted ${id || 'any'}`));
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

async function openContext(browser) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  // Nothing but the server under test: a stray request fails loudly.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    return url.host === origin.host ? route.continue() : route.abort();
  });
  await context.addInitScript(`(${pageProbe})(); window.__whenViewFilled = ${whenViewFilled};`);
  return context;
}

// Requests of the page not yet answered, kept on the page object.
function trackRequests(page) {
  page.inFlight = 0;
  page.on('request', () => page.inFlight++);
  page.on('requestfinished', () => page.inFlight--);
  page.on('requestfailed', () => page.inFlight--);
}

// Waits until the page is done loading what it asked for: the view filled,
// then no request open and the gallery's height (the whole result's, once
// the index is in) unchanged over SETTLE_MS.
async function settle(page) {
  await page.evaluate(whenViewFilled, { limit: LIMIT_MS });
  const deadline = Date.now() + LIMIT_MS;
  let height = -1;
  for (;;) {
    const now = await page.evaluate(() => document.documentElement.scrollHeight);
    if (now === height && page.inFlight === 0) return;
    if (Date.now() > deadline) throw new Error(`the page never settled (${page.inFlight} requests open)`);
    height = now;
    await page.waitForTimeout(SETTLE_MS);
  }
}

// Elements in the document, and MB of JS heap in use after a full GC.
async function weigh(page, cdp) {
  const domNodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return { domNodes, heapMb: usedSize / 1e6 };
}

// Scrolls the window to `fraction` of its scroll range; ms until the view
// is filled with real cards.
async function jump(page, fraction) {
  return page.evaluate(async ({ fraction, limit }) => {
    const t0 = performance.now();
    const range = document.documentElement.scrollHeight - innerHeight;
    if (range < innerHeight) throw new Error(`the gallery is not a page taller than the view (${range} px)`);
    scrollTo(0, Math.round(range * fraction));
    return (await window.__whenViewFilled({ limit })) - t0;
  }, { fraction, limit: LIMIT_MS });
}

// The first asset id of a search reply: the compact index's ids, or the
// listing's first record.
async function firstIdOf(response) {
  const body = await response.json();
  if (body === null) return null;
  if (Array.isArray(body)) return body.length ? body[0].id : null;
  return body.ids ? body.ids.slice(0, 36) || null : null;
}

// Types `word` into the empty search box (from the top of the gallery);
// ms from the end of the typing pause until the first asset of the
// search's reply is a real card in a filled view.
async function search(page, word) {
  await page.evaluate(() => scrollTo(0, 0));
  if (await page.inputValue('#filter-q')) {
    await page.fill('#filter-q', '');
    await page.waitForTimeout(SEARCH_PAUSE_MS);
  }
  await settle(page);
  const encoded = encodeURIComponent(word);
  const reply = page.waitForResponse((r) => r.url().includes(`q=${encoded}`) && r.request().method() === 'GET',
    { timeout: LIMIT_MS });
  await page.focus('#filter-q');
  await page.keyboard.type(word, { delay: TYPE_DELAY_MS });
  const id = await firstIdOf(await reply);
  if (id === null) throw new Error(`the search for ${word} found nothing`);
  const done = await page.evaluate(whenViewFilled, { id, limit: LIMIT_MS });
  const lastInput = await page.evaluate(() => window.__bench.lastInput);
  return done - (lastInput + SEARCH_PAUSE_MS);
}

async function round(browser) {
  const context = await openContext(browser);
  try {
    const page = await context.newPage();
    trackRequests(page);
    const cdp = await context.newCDPSession(page);
    await page.goto(base + '/');
    await page.waitForFunction(() => window.__bench.firstCard > 0, null, { timeout: LIMIT_MS });
    const firstCardsMs = await page.evaluate(() => window.__bench.firstCard);
    await settle(page);
    const loaded = await weigh(page, cdp);
    const jumpMiddleMs = await jump(page, 0.5);
    await settle(page);
    const jumpEndMs = await jump(page, 1);
    await settle(page);
    const searchRareMs = await search(page, rare);
    const searchCommonMs = await search(page, common);
    await page.waitForTimeout(SETTLE_MS);
    const used = await weigh(page, cdp);
    return {
      first_cards_ms: firstCardsMs,
      heap_mb: Math.max(loaded.heapMb, used.heapMb),
      dom_nodes: Math.max(loaded.domNodes, used.domNodes),
      jump_middle_ms: jumpMiddleMs,
      jump_end_ms: jumpEndMs,
      search_rare_ms: searchRareMs,
      search_common_ms: searchCommonMs,
    };
  } finally {
    await context.close();
  }
}

async function main() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  try {
    const warm = await openContext(browser);
    const page = await warm.newPage();
    trackRequests(page);
    await page.goto(base + '/');
    await settle(page);
    await warm.close();

    const best = {};
    for (let r = 0; r < rounds; r++) {
      const figures = await round(browser);
      console.error(`round ${r + 1}: ${JSON.stringify(figures)}`);
      for (const [k, v] of Object.entries(figures)) {
        best[k] = HEAVIEST.has(k) ? Math.max(best[k] ?? 0, v) : Math.min(best[k] ?? Infinity, v);
      }
    }
    console.log(Object.entries(best).map(([k, v]) => `${k}=${v.toFixed(k === 'dom_nodes' ? 0 : 1)}`).join(' '));
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(`gallery_bench: ${err.message}`);
  process.exit(1);
});
