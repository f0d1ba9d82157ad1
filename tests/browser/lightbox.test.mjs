// The lightbox over the detail panel's picture: Previous and Next, the
// caption, zoom by wheel, pinch and double click, panning by drag, and what
// closes it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { makePng, start } from './harness.mjs';

let h;
let large; // 1600 x 1200, drawn first (newest)
let small; // 300 x 200
before(async () => {
  h = await start();
  small = await h.upload('small.png', makePng(300, 200, [40, 160, 80]), 'image/png');
  large = await h.upload('large.png', makePng(1600, 1200, [200, 80, 40]), 'image/png');
});
after(async () => {
  await h?.stop();
});

// Opens the panel of `asset` and its picture in the lightbox, and waits for
// the full image and its caption.
async function openOn(asset) {
  const page = await h.open();
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.click('#detail-overlay:not(.hidden) img.preview.zoomable');
  await shows(page, asset);
  return page;
}

// Waits until the lightbox shows the full image of `asset` with its caption.
async function shows(page, asset) {
  await page.waitForFunction(
    (id) =>
      document.getElementById('lightbox-img').getAttribute('src')?.includes(`/api/assets/${id}/file`) &&
      document.getElementById('lightbox-dims').textContent !== '',
    asset.id
  );
}

const caption = (page) =>
  page.$$eval('#lightbox-caption > span', (spans) => spans.map((s) => s.textContent));
const box = (page) => page.locator('#lightbox-img').boundingBox();
const scale = (page) =>
  page.$eval('#lightbox-img', (img) => new DOMMatrix(getComputedStyle(img).transform).a);

test('Next and Previous show the neighbouring asset with its caption and keep the focus', async () => {
  const page = await openOn(large);
  assert.deepEqual(await caption(page), ['large.png', '8.3 KB', '1600 × 1200px']);

  await page.click('#lightbox-next');
  await shows(page, small);
  assert.deepEqual(await caption(page), ['small.png', '639 B', '300 × 200px']);
  assert.equal(await page.textContent('#detail-title'), 'small.png');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lightbox-next');

  await page.click('#lightbox-prev');
  await shows(page, large);
  assert.deepEqual(await caption(page), ['large.png', '8.3 KB', '1600 × 1200px']);
  await page.close();
});

test('the wheel zooms about the pointer, a drag pans, and a double click toggles fit and one to one', async () => {
  const page = await openOn(large);
  const fit = await box(page);
  assert.equal(await scale(page), 1);

  // The picture's point under the pointer stays under it while zooming.
  const pointer = { x: fit.x + fit.width * 0.7, y: fit.y + fit.height * 0.6 };
  await page.mouse.move(pointer.x, pointer.y);
  for (let step = 1; step <= 3; step++) {
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((n) => new DOMMatrix(getComputedStyle(document.getElementById('lightbox-img')).transform).a > 1 + n * 0.1, step);
  }
  const zoomed = await box(page);
  assert.ok(zoomed.width > fit.width * 1.4, `zoomed to ${zoomed.width} from ${fit.width}`);
  assert.ok(Math.abs((pointer.x - zoomed.x) / zoomed.width - 0.7) < 0.005, 'x under the pointer moved');
  assert.ok(Math.abs((pointer.y - zoomed.y) / zoomed.height - 0.6) < 0.005, 'y under the pointer moved');

  // A drag moves the zoomed picture with the pointer, and closes nothing.
  await page.mouse.down();
  await page.mouse.move(pointer.x + 60, pointer.y + 30, { steps: 4 });
  await page.mouse.up();
  const panned = await box(page);
  assert.ok(Math.abs(panned.x - zoomed.x - 60) < 1 && Math.abs(panned.y - zoomed.y - 30) < 1, JSON.stringify(panned));
  assert.equal(await page.isVisible('#lightbox-overlay'), true);

  await page.dblclick('#lightbox-img');
  assert.deepEqual(await box(page), fit);
  await page.dblclick('#lightbox-img');
  assert.ok(Math.abs((await box(page)).width - 1600) < 1, 'a double click at the fit shows one image pixel per pixel');

  // The keys zoom too: "0" back to the fit, "+" in, "-" out.
  await page.keyboard.press('0');
  assert.deepEqual(await box(page), fit);
  await page.keyboard.press('+');
  assert.equal(await scale(page), 1.25);
  await page.keyboard.press('-');
  assert.equal(await scale(page), 1);

  // The next picture starts at its fit.
  await page.click('#lightbox-next');
  await shows(page, small);
  assert.equal(await scale(page), 1);
  await page.close();
});

test('two fingers spread apart zoom about their midpoint', async () => {
  const page = await openOn(large);
  const fit = await box(page);
  const mid = { x: fit.x + fit.width * 0.3, y: fit.y + fit.height * 0.4 };
  // Touches through the debugging protocol, which the browser turns into
  // the pointer events of a real touch screen.
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, spread) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: spread === null ? [] : [-1, 1].map((side, id) => ({ id, x: mid.x + side * spread, y: mid.y })),
    });
  await touch('touchStart', 50);
  for (const spread of [60, 75, 100]) await touch('touchMove', spread);
  await touch('touchEnd', null);

  assert.ok(Math.abs((await scale(page)) - 2) < 0.01, `scale ${await scale(page)}`);
  const pinched = await box(page);
  assert.ok(Math.abs((mid.x - pinched.x) / pinched.width - 0.3) < 0.005, 'x under the fingers moved');
  assert.ok(Math.abs((mid.y - pinched.y) / pinched.height - 0.4) < 0.005, 'y under the fingers moved');
  assert.equal(await page.isVisible('#lightbox-overlay'), true);
  await page.close();
});

test('a click on the dark background closes the lightbox; on the picture or the caption it does not', async () => {
  const page = await openOn(small);
  await page.click('#lightbox-img');
  await page.click('#lightbox-caption');
  assert.equal(await page.isVisible('#lightbox-overlay'), true);

  await page.mouse.click(8, 8);
  assert.equal(await page.isHidden('#lightbox-overlay'), true);
  assert.equal(await page.isVisible('#detail-overlay'), true);
  await page.close();
});

test('raises no page errors', () => {
  assert.deepEqual(h.errors, []);
});
