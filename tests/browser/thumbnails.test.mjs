// The gallery on the server's thumbnails: what a card loads, the fallback
// when the server has none, the video player made only on demand, the
// lightbox placeholder, and the 3D and DXF snapshots that the first page
// renders and sends once, so that later pages render nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makePng, start } from './harness.mjs';
import { binaryCubeStl, notAModel } from './fixtures/viewer-models.mjs';

const PLATE_DXF = [
  '0', 'SECTION', '2', 'ENTITIES',
  '0', 'LWPOLYLINE', '10', '0', '20', '0', '10', '120', '20', '0', '10', '120', '20', '80', '10', '0', '20', '80',
  '0', 'CIRCLE', '10', '30', '20', '40', '40', '12',
  '0', 'ENDSEC', '0', 'EOF', '',
].join('\n');

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

const assetUrl = (asset, what) => `/api/assets/${asset.id}/${what}?v=${asset.version || 1}`;
const thumbOf = (asset) => `#gallery .card[data-asset-id="${asset.id}"] .thumb`;

// Records the method and path (with query) of every request of the
// context's pages, and each reply's status by the same key.
function recordRequests() {
  const requests = [];
  const statuses = new Map();
  const key = (r) => {
    const url = new URL(r.url());
    return `${r.method()} ${url.pathname}${url.search}`;
  };
  const onRequest = (r) => requests.push(key(r));
  const onResponse = (res) => statuses.set(key(res.request()), res.status());
  h.context.on('request', onRequest);
  h.context.on('response', onResponse);
  return {
    requests,
    statuses,
    stop() {
      h.context.off('request', onRequest);
      h.context.off('response', onResponse);
    },
  };
}

async function until(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

test('a 3D model and a DXF drawing are rendered by the first page only, and their snapshots sent once', async () => {
  const model = await h.upload('cube.stl', binaryCubeStl, 'model/stl');
  const drawing = await h.upload('plate.dxf', PLATE_DXF, 'image/vnd.dxf');
  const broken = await h.upload('broken.stl', notAModel, 'model/stl');
  const puts = [`PUT ${assetUrl(model, 'thumbnail')}`, `PUT ${assetUrl(drawing, 'thumbnail')}`];

  const first = recordRequests();
  const page = await h.open();
  for (const asset of [model, drawing]) {
    await page.waitForSelector(`${thumbOf(asset)} img[src^="data:image/png"]`, { timeout: 20000 });
  }
  await until(() => puts.every((p) => first.statuses.get(p) === 204), 'both snapshots stored');
  await sleep(500); // long enough for the broken model's snapshot to fail
  assert.equal((await page.textContent(thumbOf(broken))).trim(), '3D');
  // Rendered here: the page loaded both viewers and read both files.
  for (const wanted of ['GET /js/viewer3d.js', 'GET /js/viewerdxf.js', `GET ${assetUrl(model, 'file')}`, `GET ${assetUrl(drawing, 'file')}`]) {
    assert.ok(first.requests.includes(wanted), wanted);
  }

  // Redrawn, the cards show the snapshots this page took, and send nothing.
  await page.selectOption('#group-by', 'category');
  await page.waitForSelector('.group-title-label');
  await page.waitForSelector(`${thumbOf(model)} img[src^="data:image/png"]`);
  await sleep(300);
  first.stop();
  assert.deepEqual(first.requests.filter((r) => r.startsWith('PUT ')).sort(), puts.sort());
  await page.close();

  // A later page shows the stored images and renders nothing: it loads
  // neither viewer, and neither file is fetched.
  await h.api('/api/assets/' + broken.id, { method: 'DELETE' });
  const later = recordRequests();
  const page2 = await h.open();
  for (const asset of [model, drawing]) {
    const img = `${thumbOf(asset)} img.thumb-img.loaded`;
    await page2.waitForSelector(img);
    assert.equal(await page2.getAttribute(img, 'src'), assetUrl(asset, 'thumbnail'));
  }
  await sleep(300);
  later.stop();
  const sent = later.requests.filter((r) => r.startsWith('PUT ') || r.includes('/file?') || /\/js\/viewer(3d|dxf)\.js$/.test(r));
  assert.deepEqual(sent, []);
  await page2.close();
  for (const asset of [model, drawing]) await h.api('/api/assets/' + asset.id, { method: 'DELETE' });
});

test('image cards, list rows and the link picker load the thumbnail; a file the server cannot picture keeps its card', async () => {
  const photo = await h.upload('wide.png', makePng(1200, 600), 'image/png');
  const junk = await h.upload('junk.png', 'not a png', 'image/png');
  const seen = recordRequests();
  const page = await h.open();

  const img = `${thumbOf(photo)} img.thumb-img.loaded`;
  await page.waitForSelector(img);
  const attrs = await page.$eval(img, (el) => ({
    src: el.getAttribute('src'),
    loading: el.getAttribute('loading'),
    decoding: el.getAttribute('decoding'),
    size: [el.naturalWidth, el.naturalHeight],
  }));
  assert.deepEqual(attrs, { src: assetUrl(photo, 'thumbnail'), loading: 'lazy', decoding: 'async', size: [512, 256] });
  // The server has no thumbnail of the broken file: the card shows the file.
  const fallback = `${thumbOf(junk)} img:not(.thumb-img)`;
  await page.waitForSelector(fallback, { state: 'attached' });
  assert.equal(await page.getAttribute(fallback, 'src'), assetUrl(junk, 'file'));
  assert.equal(await page.$(`${thumbOf(junk)} .thumb-img`), null);

  await page.click('#view-list');
  await page.waitForSelector('#gallery.list-view');
  await page.waitForSelector(`${thumbOf(photo)} img.thumb-img.loaded`);

  // The link picker of the broken file's panel offers the photo by its thumbnail.
  await page.click(`#gallery .card[data-asset-id="${junk.id}"] .name`);
  await page.click('#detail-panel summary:has-text("Linked assets")');
  await page.click('#linked-assets-search');
  const candidate = `#linked-assets-suggest li[data-candidate-id="${photo.id}"] img.thumb-img.loaded`;
  await page.waitForSelector(candidate);
  assert.equal(await page.getAttribute(candidate, 'src'), assetUrl(photo, 'thumbnail'));

  seen.stop();
  assert.ok(!seen.requests.includes(`GET ${assetUrl(photo, 'file')}`), 'the photo itself was loaded');
  await page.close();
  for (const asset of [photo, junk]) await h.api('/api/assets/' + asset.id, { method: 'DELETE' });
});

test('a video card loads its file only when played; without a thumbnail it shows a still, not a preloaded video', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-video-'));
  let webm;
  try {
    const out = join(dir, 'clip.webm');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=160x120:rate=10',
      '-c:v', 'libvpx', out]);
    webm = readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const clip = await h.upload('clip.webm', webm, 'video/webm');
  const broken = await h.upload('broken.webm', 'not a video', 'video/webm');
  const page = await h.context.newPage();
  page.on('pageerror', (e) => h.errors.push(e.message));
  // The clip's thumbnail is answered here, so that the test does not hang
  // on which kinds of video the server can picture.
  await page.route((url) => url.pathname === `/api/assets/${clip.id}/thumbnail`, (route) =>
    route.fulfill({ status: 200, contentType: 'image/png', body: makePng(160, 120) })
  );
  await page.goto(h.base + '/healthz');
  await page.evaluate(() => localStorage.clear());
  const seen = recordRequests();
  await page.goto(h.base + '/');
  const thumb = thumbOf(clip);
  await page.waitForSelector(`${thumb} img.thumb-img.loaded`);
  await page.waitForSelector(`${thumbOf(broken)} video`, { state: 'attached' });
  assert.equal(await page.getAttribute(`${thumbOf(broken)} video`, 'preload'), 'metadata');
  await sleep(300);
  assert.equal(await page.$(`${thumb} video`), null);
  assert.ok(!seen.requests.some((r) => r.startsWith(`GET /api/assets/${clip.id}/file`)), 'the video was loaded before play');

  const play = `${thumb} .thumb-play`;
  await page.click(play);
  await page.waitForSelector(`${play}.playing`);
  const player = await page.$eval(`${thumb} video`, (v) => ({
    src: v.getAttribute('src'),
    poster: v.getAttribute('poster'),
    muted: v.muted,
  }));
  assert.deepEqual(player, { src: assetUrl(clip, 'file'), poster: assetUrl(clip, 'thumbnail'), muted: false });
  await page.click(play);
  await page.waitForSelector(`${play}:not(.playing)`);
  assert.equal(await page.$(`${thumb} video`), null);
  assert.equal(await page.isVisible(`${thumb} img.thumb-img`), true);
  assert.equal(await page.isVisible('#detail-overlay'), false);

  // Played to its end, the player goes too (the end pauses, then ends).
  await page.click(play);
  await page.waitForSelector(`${play}.playing`);
  await page.waitForSelector(`${play}:not(.playing)`, { timeout: 10000 });
  assert.equal(await page.$(`${thumb} video`), null);
  seen.stop();
  await page.close();
  for (const asset of [clip, broken]) await h.api('/api/assets/' + asset.id, { method: 'DELETE' });
});

test('the lightbox shows the thumbnail at once and the full image once it has loaded', async () => {
  const photo = await h.upload('tall.png', makePng(300, 900), 'image/png');
  const page = await h.open();
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route((url) => url.pathname === `/api/assets/${photo.id}/file`, async (route) => {
    await held;
    await route.continue();
  });
  await page.click(`#gallery .card[data-asset-id="${photo.id}"] .name`);
  await page.waitForSelector('#detail-overlay:not(.hidden) img.preview', { state: 'attached' });
  // The preview has no size while its file is held back: clicked through the DOM.
  await page.$eval('img.preview', (img) => img.click());
  await page.waitForSelector('#lightbox-overlay:not(.hidden)');
  assert.equal(await page.getAttribute('#lightbox-img', 'src'), assetUrl(photo, 'thumbnail'));
  // The caption gives the full image's dimensions, not the placeholder's.
  assert.equal(await page.textContent('#lightbox-dims'), '');
  release();
  await page.waitForFunction(
    (want) => document.getElementById('lightbox-img').getAttribute('src').endsWith(want),
    assetUrl(photo, 'file')
  );
  assert.equal(await page.textContent('#lightbox-dims'), '300 × 900px');
  await page.close();
  await h.api('/api/assets/' + photo.id, { method: 'DELETE' });
});

test('raises no page errors', () => {
  assert.deepEqual(h.errors, []);
});

test('the snapshots a page draws lie on one neutral ground, neither a light box nor a black one', async () => {
  await h.clearLibrary();
  const model = await h.upload('ground.stl', binaryCubeStl, 'model/stl');
  const drawing = await h.upload('ground.dxf', PLATE_DXF, 'image/vnd.dxf');
  const page = await h.open();
  const corners = [];
  for (const asset of [model, drawing]) {
    const img = `${thumbOf(asset)} img[src^="data:image/png"]`;
    await page.waitForSelector(img, { timeout: 20000 });
    corners.push(
      await page.$eval(img, async (node) => {
        const picture = new Image();
        picture.src = node.src;
        await picture.decode();
        const c = document.createElement('canvas');
        c.width = picture.naturalWidth;
        c.height = picture.naturalHeight;
        const ctx = c.getContext('2d');
        ctx.drawImage(picture, 0, 0);
        return Array.from(ctx.getImageData(1, 1, 1, 1).data);
      })
    );
  }
  assert.deepEqual(corners[0], corners[1], 'one ground for models and drawings');
  const [r, g, b, a] = corners[0];
  assert.equal(a, 255);
  const light = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  assert.ok(light > 0.2 && light < 0.6, `ground ${corners[0]} is ${light.toFixed(2)} light`);
  await page.close();
});
