// Shared fixture of the client's browser tests: a real kivo on a free
// loopback port with a fresh data directory, and a headless Chromium with a
// fresh profile. One per test file; stop() ends both and removes every
// temporary directory. No traffic leaves 127.0.0.1.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const KIVO_BIN = process.env.KIVO_BIN || '/work/main/build/kivo';
// KIVO_CLIENT_DIR=static serves the page's own files from that directory
// instead of the copy compiled into kivo, so that a change to the client
// can be tried without building kivo again. Unset, the tests see exactly
// what kivo serves.
const CLIENT_DIR = process.env.KIVO_CLIENT_DIR || '';
// Debian's Chromium and the arguments every headless run here uses (the
// benchmarks' page run too).
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--enable-unsafe-swiftshader',
];

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitHealthy(base, child, log) {
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error('kivo exited early: ' + log.join(''));
    try {
      const res = await fetch(base + '/healthz');
      if (res.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('kivo did not become healthy: ' + log.join(''));
}

// Starts kivo and Chromium. Options: colorScheme ('light' | 'dark'),
// blockViewers (answer the two viewer modules with 404).
export async function start(options = {}) {
  const dataDir = await mkdtemp(join(tmpdir(), 'kivo-browser-data-'));
  const profileDir = await mkdtemp(join(tmpdir(), 'kivo-browser-profile-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const log = [];
  const launch = () => {
    const server = spawn(KIVO_BIN, [], {
      env: { ...process.env, KIVO_DATA_DIR: dataDir, KIVO_ADDR: `127.0.0.1:${port}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    server.stdout.on('data', (d) => log.push(String(d)));
    server.stderr.on('data', (d) => log.push(String(d)));
    return server;
  };
  let child = launch();

  let context;
  try {
    await waitHealthy(base, child, log);
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      colorScheme: options.colorScheme || 'light',
      viewport: { width: 1280, height: 900 },
    });
    // Anything but our own server is refused, so a stray request fails loudly
    // instead of leaving the machine.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname !== '127.0.0.1' || url.port !== String(port)) return route.abort();
      if (options.blockViewers && /^\/js\/viewer(3d|dxf)\.js$/.test(url.pathname)) {
        return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' });
      }
      if (CLIENT_DIR && !/^\/(api\/|healthz$|vendor\/)/.test(url.pathname)) {
        return route.fulfill({ path: join(CLIENT_DIR, url.pathname === '/' ? 'index.html' : url.pathname) });
      }
      return route.continue();
    });
  } catch (err) {
    child.kill('SIGKILL');
    await rm(dataDir, { recursive: true, force: true });
    await rm(profileDir, { recursive: true, force: true });
    throw err;
  }

  const errors = [];
  const h = {
    base,
    context,
    dataDir,
    errors,
    // Opens the client in a new tab with no stored preferences and waits
    // until start-up has drawn the gallery. Page errors are collected in
    // `errors`.
    async open() {
      const page = await context.newPage();
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(base + '/healthz');
      await page.evaluate(() => localStorage.clear());
      await page.goto(base + '/');
      await page.waitForSelector('#gallery .items, #gallery .empty');
      return page;
    },
    // Answers the page's confirmation dialogs from a queue of booleans and
    // records their messages; an unexpected dialog is dismissed and recorded.
    dialogs(page) {
      const seen = [];
      const answers = [];
      page.on('dialog', async (d) => {
        seen.push(d.message());
        const yes = answers.length ? answers.shift() : false;
        if (yes) await d.accept();
        else await d.dismiss();
      });
      return {
        seen,
        answer(...values) {
          answers.push(...values);
        },
      };
    },
    // Calls the API directly (set-up and checks), like the page's api().
    async api(path, opts = {}) {
      const init = { ...opts };
      if (opts.json !== undefined) {
        init.body = JSON.stringify(opts.json);
        init.headers = { 'Content-Type': 'application/json' };
        delete init.json;
      }
      const res = await fetch(base + path, init);
      const text = await res.text();
      if (!res.ok) throw new Error(`${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    // Empties the library: every asset and every project goes, so that a
    // test starts from nothing whatever ran before it.
    async clearLibrary() {
      for (const a of (await h.api('/api/assets')) || []) await h.api('/api/assets/' + a.id, { method: 'DELETE' });
      for (const p of (await h.api('/api/projects')) || []) await h.api('/api/projects/' + p.id, { method: 'DELETE' });
    },
    // Uploads one file through the API and returns the new asset record.
    async upload(name, content, type = 'application/octet-stream', description = '') {
      const form = new FormData();
      form.append('file', new Blob([content], { type }), name);
      form.append('description', description);
      return h.api('/api/assets', { method: 'POST', body: form });
    },
    // Stops the server as a crash or a power cut would, and starts it
    // again on the same address and data directory.
    async stopServer() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await exited;
    },
    async startServer() {
      child = launch();
      await waitHealthy(base, child, log);
    },
    async stop() {
      if (context) await context.close().catch(() => {});
      child.kill('SIGKILL');
      await rm(dataDir, { recursive: true, force: true });
      await rm(profileDir, { recursive: true, force: true });
    },
  };
  return h;
}

// A solid-colour PNG of the given size, built here so that no binary
// fixture is needed (image cards, dimensions and the lightbox).
export function makePng(width, height, [r, g, b] = [40, 120, 200]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  const raw = Buffer.concat(Array(height).fill(row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Uploads each file of `files` (key: the arguments of h.upload) in turn and
// gives their records under the same keys.
export async function uploadEach(h, files) {
  const records = {};
  for (const [key, args] of Object.entries(files)) records[key] = await h.upload(...args);
  return records;
}

// The ids of the cards in the gallery, in the order they are drawn.
export async function cardIds(page) {
  return page.$$eval('#gallery .card', (cards) => cards.map((c) => c.dataset.assetId));
}

// The ids of the selected cards, in gallery order, and the bulk bar's count:
// together what the user sees of the selection.
export async function selection(page) {
  const ids = await page.$$eval('#gallery .card.selected', (cards) => cards.map((c) => c.dataset.assetId));
  return { ids, count: await page.textContent('#bulk-selection-count') };
}

// True for the reply of a gallery load: the index of the filtered listing.
export const isIndexLoad = (r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/asset-index';

// Reloads the gallery the way a user does, by choosing `value` in the filter
// select `selector`, and resolves to the records of the listing the page
// asked for, as the server gives them now. A select reloads once, on its
// change; a second reply is waited for too (for up to a second), so that
// no reload is still on its way when the caller goes on, whatever else the
// choice set off.
export async function chooseFilter(page, selector, value) {
  const first = page.waitForResponse(isIndexLoad);
  await page.selectOption(selector, value);
  const query = new URL((await first).url()).search;
  await page.waitForResponse(isIndexLoad, { timeout: 1000 }).catch(() => {});
  const res = await fetch(new URL('/api/assets' + query, page.url()));
  return res.json();
}

// The open detail panel's heading.
export async function detailTitle(page) {
  return page.textContent('#detail-panel h2');
}
