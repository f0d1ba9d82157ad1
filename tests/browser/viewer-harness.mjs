// Fixture for the viewer tests: a real kivo server on loopback with a fresh
// data directory, headless Chromium driven by playwright-core, and a test
// page on the server's origin that loads the two viewer modules through the
// same import map as the client. Model and drawing files are served to the
// page by request interception on that origin, so the tests need no upload.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const kBrowserArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--enable-unsafe-swiftshader', '--use-gl=angle', '--use-angle=swiftshader',
];

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function startServer() {
  const bin = process.env.KIVO_BIN || '/work/main/build/kivo';
  const dataDir = await mkdtemp(join(tmpdir(), 'kivo-viewer-data-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(bin, [], {
    env: { ...process.env, KIVO_DATA_DIR: dataDir, KIVO_ADDR: `127.0.0.1:${port}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  for (let i = 0; i < 100; i++) {
    if (child.exitCode !== null) break;
    try {
      const reply = await fetch(`${base}/healthz`);
      if (reply.ok) {
        return {
          base,
          async stop() {
            child.kill('SIGTERM');
            await exited;
            await rm(dataDir, { recursive: true, force: true });
          },
        };
      }
    } catch {
      // Not listening yet.
    }
    await sleep(100);
  }
  child.kill('SIGKILL');
  await rm(dataDir, { recursive: true, force: true });
  throw new Error(`kivo did not start from ${bin}: ${log}`);
}

// A browser with a fresh profile. `deviceScaleFactor` above 2 lets a test see
// the live viewer's pixel-ratio cap.
export async function launchBrowser({ deviceScaleFactor = 1 } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'kivo-viewer-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    args: kBrowserArgs,
    headless: true,
    viewport: { width: 800, height: 600 },
    deviceScaleFactor,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

const kTestPage = `<!doctype html>
<html><head><meta charset="utf-8">
<script type="importmap">{"imports":{"three":"/vendor/three/three.module.js"}}</script>
<script>
  // Counts frame requests, so that tests can tell a running render loop
  // from a stopped one.
  window.frameRequests = 0;
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => { window.frameRequests += 1; return requestFrame(cb); };
</script>
<style>body { margin: 0; font: 14px sans-serif; }</style>
</head><body>
<script type="module">
  // The page under test: the viewer modules' entry points, within reach of
  // the tests' scripts.
  import * as model from '/js/viewer3d.js';
  import * as drawing from '/js/viewerdxf.js';
  Object.assign(window, {
    initViewer3D: model.initViewer3D,
    captureViewer3DSnapshot: model.captureSnapshot,
    initViewerDxf: drawing.initViewerDxf,
    captureViewerDxfSnapshot: drawing.captureSnapshot,
  });
</script>
</body></html>`;

// Opens the test page on the server's origin. `files` maps names to bodies
// (Buffer or string, or { body, status, delayMs }) served at /fixtures/<name>;
// other fixture names answer 404 like a missing asset file.
export async function openViewerPage(context, base, files = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  // KIVO_CLIENT_DIR serves the viewer modules from that directory instead
  // of the copy compiled into kivo, as the client's harness does.
  const clientDir = process.env.KIVO_CLIENT_DIR;
  if (clientDir) {
    await page.route(`${base}/js/**`, (route) =>
      route.fulfill({ path: join(clientDir, new URL(route.request().url()).pathname) }));
  }
  await page.route(`${base}/__viewer_test__`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: kTestPage }));
  await page.route(`${base}/fixtures/**`, async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice('/fixtures/'.length));
    const entry = files[name];
    if (entry === undefined) {
      await route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found\n' });
      return;
    }
    const spec = Buffer.isBuffer(entry) || typeof entry === 'string' ? { body: entry } : entry;
    if (spec.abort) {
      await route.abort('failed');
      return;
    }
    if (spec.delayMs) await sleep(spec.delayMs);
    await route.fulfill({
      status: spec.status ?? 200,
      contentType: 'application/octet-stream',
      body: spec.body,
    });
  });
  await page.goto(`${base}/__viewer_test__`);
  await page.waitForFunction(() => typeof globalThis.initViewer3D === 'function'
    && typeof globalThis.initViewerDxf === 'function', null, { timeout: 15000 });
  return { page, problems };
}

// Decodes a PNG (a Buffer or a data URL) in the page and summarises it:
// size, the number of pixels that are not fully transparent, and the RGBA
// values at the given points.
export async function inspectPng(page, png, points = []) {
  const url = Buffer.isBuffer(png) ? `data:image/png;base64,${png.toString('base64')}` : png;
  return page.evaluate(async ({ url, points }) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    let opaque = 0;
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0) opaque += 1;
      if (colours.size < 64) colours.add(`${data[i]},${data[i + 1]},${data[i + 2]},${data[i + 3]}`);
    }
    const at = points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
    return { width: c.width, height: c.height, opaque, colours: colours.size, at };
  }, { url, points });
}

// Saves a screenshot for a person to look at when KIVO_SHOTS_DIR is set.
export async function keepShot(target, name) {
  const dir = process.env.KIVO_SHOTS_DIR;
  if (!dir) return;
  await target.screenshot({ path: join(dir, name) });
}
