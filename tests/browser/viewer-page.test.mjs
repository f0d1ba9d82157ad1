// The viewers inside the real client: snapshot thumbnails and the hover
// preview on gallery cards, the live viewer with its animation bar and the
// DXF drawing in the detail panel, with files uploaded through the API.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { start, uploadEach } from './harness.mjs';
import { inspectPng, keepShot } from './viewer-harness.mjs';
import { animatedGlb, binaryCubeStl, notAModel } from './fixtures/viewer-models.mjs';

const kPlateDxf = [
  '0', 'SECTION', '2', 'ENTITIES',
  '0', 'LWPOLYLINE', '10', '0', '20', '0', '10', '120', '20', '0', '10', '120', '20', '80', '10', '0', '20', '80', '10', '0', '20', '0',
  '0', 'CIRCLE', '10', '30', '20', '40', '40', '12',
  '0', 'ARC', '10', '90', '20', '40', '40', '12', '50', '0', '51', '270',
  '0', 'ENDSEC', '0', 'EOF', '',
].join('\r\n');

let h;
let page;
const assets = {};

// Uploads the files and keeps their records in `assets` under their keys.
const uploadAll = async (files) => Object.assign(assets, await uploadEach(h, files));

before(async () => {
  h = await start();
  await uploadAll({
    glb: ['Part.GLB', animatedGlb],
    stl: ['bracket.STL', binaryCubeStl],
    broken: ['broken.stl', notAModel],
    dxf: ['plate.dxf', kPlateDxf],
  });
  page = await h.open();
});

after(async () => {
  await h?.stop();
});

const thumbOf = (asset) => page.locator(`#gallery .card[data-asset-id="${asset.id}"] .thumb`);

// A live view's canvas tells when the view is torn down, which ends its
// render loop: its drawing context is lost then. Returns the canvas.
async function watchTeardown(canvas) {
  const handle = await canvas.elementHandle();
  await handle.evaluate((c) => {
    c.dataset.lost = 'no';
    c.addEventListener('webglcontextlost', () => (c.dataset.lost = 'yes'));
  });
  return handle;
}
const tornDown = (handle) => page.waitForFunction((c) => c.dataset.lost === 'yes', handle, { timeout: 5000 });

// Whether the element shows more than a plain ground: a drawn model.
async function showsModel(locator) {
  for (let i = 0; i < 40; i++) {
    if ((await inspectPng(page, await locator.screenshot())).colours > 2) return true;
    await sleep(250);
  }
  return false;
}

describe('gallery cards of 3D models', () => {
  test('rest on a snapshot, or on "3D" when the model cannot load', async () => {
    for (const asset of [assets.glb, assets.stl]) {
      const img = thumbOf(asset).locator('img');
      await img.waitFor({ timeout: 15000 });
      const src = await img.getAttribute('src');
      assert.match(src, /^data:image\/png;base64,/, asset.original_name);
      const size = await img.evaluate(async (el) => { await el.decode(); return [el.naturalWidth, el.naturalHeight]; });
      assert.deepEqual(size, [320, 240], asset.original_name);
    }
    await keepShot(page.locator(`#gallery .card[data-asset-id="${assets.stl.id}"]`), 'page-card-3d.png');
    await sleep(500); // long enough for the broken model's snapshot to fail
    assert.equal((await thumbOf(assets.broken).textContent()).trim(), '3D');
  });

  test('run a live viewer without animations while the pointer is over them', async () => {
    const thumb = thumbOf(assets.glb);
    await thumb.hover();
    await thumb.locator('canvas').waitFor({ timeout: 15000 });
    const live = await watchTeardown(thumb.locator('canvas'));
    assert.ok(await showsModel(thumb.locator('canvas')), 'hover viewer does not render');
    assert.equal(await thumb.locator('.viewer3d-anim-controls').count(), 0);
    await keepShot(thumb, 'page-card-hover.png');

    await page.mouse.move(2, 2);
    await thumb.locator('img').waitFor();
    assert.equal(await thumb.locator('canvas').count(), 0);
    // The teardown runs once the start has finished.
    await tornDown(live);
  });
});

describe('detail panel previews', () => {
  async function openCard(asset) {
    await page.locator(`#gallery .card[data-asset-id="${asset.id}"] .name`).click();
    await page.locator('#detail-overlay:not(.hidden)').waitFor();
  }
  async function closePanel() {
    await page.click('#close-detail');
    await page.locator('#detail-overlay.hidden').waitFor({ state: 'attached' });
  }
  // Opens the panel of a model and waits for its live viewer's canvas.
  async function openViewer(asset) {
    await openCard(asset);
    const mount = page.locator('#viewer3d-mount');
    await mount.locator('canvas').waitFor({ timeout: 15000 });
    return mount;
  }

  test('a glTF with clips gets the animation bar; the loop ends with the panel', async () => {
    const mount = await openViewer(assets.glb);
    const live = await watchTeardown(mount.locator('canvas'));
    // The bar comes once the model has loaded, which may be after its canvas.
    await mount.locator('select.viewer3d-anim-select option').first().waitFor({ state: 'attached', timeout: 15000 });
    const options = await mount.locator('select.viewer3d-anim-select option').allTextContents();
    assert.deepEqual(options, ['Slide', 'Lift']);
    await mount.locator('button', { hasText: 'Play' }).click();
    await sleep(400);
    await keepShot(mount, 'page-detail-glb.png');
    await closePanel();
    await tornDown(live);
  });

  test('an STL gets a live viewer without a bar; a broken model says why', async () => {
    const mount = await openViewer(assets.stl);
    // The viewer fills its box, which takes the window's height.
    const [canvas, box] = await Promise.all([mount.locator('canvas').boundingBox(), mount.boundingBox()]);
    assert.deepEqual([canvas.width, canvas.height].map(Math.round), [box.width, box.height].map(Math.round));
    assert.ok(box.height > 600, `the viewer is ${box.height} px high`);
    assert.equal(await mount.locator('.viewer3d-anim-controls').count(), 0);
    await closePanel();

    await openCard(assets.broken);
    await page.waitForFunction(() => /Failed to load 3D model: /.test(document.getElementById('viewer3d-mount').textContent));
    await closePanel();
  });

  test('a DXF fills its mount', async () => {
    await openCard(assets.dxf);
    const canvas = page.locator('#viewerdxf-mount canvas');
    await canvas.waitFor({ timeout: 15000 });
    await page.waitForFunction(() => {
      const c = document.querySelector('#viewerdxf-mount canvas');
      return c && c.getContext('2d').getImageData(0, 0, 1, 1).data[0] === 244;
    });
    const sizes = await canvas.evaluate((c) => ({
      backing: [c.width, c.height],
      css: [c.clientWidth, c.clientHeight],
      mount: [c.parentElement.clientWidth, c.parentElement.clientHeight],
    }));
    assert.deepEqual(sizes.css, sizes.mount);
    assert.deepEqual(sizes.backing, sizes.css);
    assert.ok(sizes.mount[1] > 600, `the drawing is ${sizes.mount[1]} px high`);
    await keepShot(page.locator('#viewerdxf-mount'), 'page-detail-dxf.png');
    await closePanel();
  });

  test('raises no page errors', () => {
    assert.deepEqual(h.errors, []);
  });
});
