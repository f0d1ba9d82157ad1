// Browser tests of the 3D viewer: snapshots, the live viewer's loop and
// teardown, failures, framing and the animation bar.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  inspectPng, keepShot, launchBrowser, openViewerPage, startServer,
} from './viewer-harness.mjs';
import {
  animatedGlb, animatedGltf, asciiTetraStl, binaryCubeStl, degenerateStl,
  externalBufferGltf, notAModel, stillGlb,
} from './fixtures/viewer-models.mjs';

// An ASCII STL of the given triangles ([[x, y, z] x 3]); the loader
// computes no lighting from the normals, so they are left at zero.
const stl = (tris) => ['solid t', ...tris.map((t) =>
  ['facet normal 0 0 0', 'outer loop', ...t.map((v) => `vertex ${v.join(' ')}`), 'endloop', 'endfacet'].join('\n')),
'endsolid t', ''].join('\n');

// A pyramid on a 10 by 10 base at z = 0 with its apex 40 up the Z axis.
const zPyramid = stl([
  [[0, 0, 0], [10, 0, 0], [10, 10, 0]], [[0, 0, 0], [10, 10, 0], [0, 10, 0]],
  ...[[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]].map((p, i, all) => [p, all[(i + 1) % 4], [5, 5, 40]]),
]);

// A box of the given size from the origin (12 triangles).
function boxStl([sx, sy, sz]) {
  const c = (i) => [i & 1 ? sx : 0, i & 2 ? sy : 0, i & 4 ? sz : 0];
  const quads = [[0, 1, 3, 2], [4, 5, 7, 6], [0, 1, 5, 4], [2, 3, 7, 6], [0, 2, 6, 4], [1, 3, 7, 5]];
  return stl(quads.flatMap(([a, b, d, e]) => [[c(a), c(b), c(d)], [c(a), c(d), c(e)]]));
}

const files = {
  'zpyramid.stl': zPyramid,
  'ybar.stl': boxStl([10, 40, 10]),
  'tetra.stl': asciiTetraStl,
  'cube.STL': binaryCubeStl,
  'point.stl': degenerateStl,
  'animated.gltf': animatedGltf,
  'Part.GLB': animatedGlb,
  'still.glb': stillGlb,
  'external.gltf': externalBufferGltf,
  'broken.stl': notAModel,
  'broken.gltf': notAModel,
  'slow.glb': { body: animatedGlb, delayMs: 600 },
};

let server;
let browser;
let page;
let problems;

before(async () => {
  server = await startServer();
  // A device pixel ratio of 3 shows the live viewer's cap at 2.
  browser = await launchBrowser({ deviceScaleFactor: 3 });
  ({ page, problems } = await openViewerPage(browser.context, server.base, files));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Mounts a live viewer in a fresh container of the given CSS size (none:
// an unsized container) and leaves its teardown in window.teardowns[id].
async function mountViewer({ id, url, ext, options, width, height }) {
  return page.evaluate(async ({ id, url, ext, options, width, height }) => {
    const box = document.createElement('div');
    box.id = id;
    if (width) Object.assign(box.style, { width: `${width}px`, height: `${height}px` });
    else box.style.display = 'inline-block'; // no size of its own
    document.body.appendChild(box);
    window.teardowns ??= {};
    window.teardowns[id] = await window.initViewer3D(box, url, ext, options);
    const canvas = box.querySelector('canvas');
    return {
      text: box.textContent,
      canvas: canvas && {
        width: canvas.width, height: canvas.height,
        cssWidth: canvas.clientWidth, cssHeight: canvas.clientHeight,
      },
    };
  }, { id, url, ext, options, width, height });
}

async function tearDown(id) {
  await page.evaluate((id) => {
    window.teardowns?.[id]?.();
    document.getElementById(id)?.remove();
  }, id);
}

const frameRequests = () => page.evaluate(() => window.frameRequests);

describe('captureViewer3DSnapshot', () => {
  test('renders every supported model into a framed 320x240 PNG', async () => {
    const cases = [
      // Turned Z up, the tetrahedron's box centre lies beside it as seen
      // from the camera, so the image's centre stays clear.
      { name: 'ASCII STL', url: '/fixtures/tetra.stl', ext: 'stl', hollow: true },
      { name: 'binary STL away from the origin', url: '/fixtures/cube.STL', ext: 'stl' },
      { name: 'format given in upper case', url: '/fixtures/cube.STL', ext: 'STL' },
      { name: '.gltf with embedded buffer', url: '/fixtures/animated.gltf', ext: 'gltf' },
      { name: 'GLB container', url: '/fixtures/Part.GLB', ext: 'gltf' },
    ];
    for (const c of cases) {
      const dataUrl = await page.evaluate(({ url, ext }) =>
        window.captureViewer3DSnapshot(url, ext), c);
      assert.match(dataUrl, /^data:image\/png;base64,/, c.name);
      // The framed model covers the centre and leaves the corners clear.
      const png = await inspectPng(page, dataUrl, [[160, 120], [2, 2], [317, 237]]);
      assert.equal(png.width, 320, c.name);
      assert.equal(png.height, 240, c.name);
      assert.ok(png.opaque > 2000, `${c.name}: only ${png.opaque} pixels drawn`);
      assert.ok(png.colours > 4, `${c.name}: flat image`);
      if (!c.hollow) assert.equal(png.at[0][3], 255, `${c.name}: centre not covered`);
      assert.equal(png.at[1][3], 0, `${c.name}: corner covered`);
      assert.equal(png.at[2][3], 0, `${c.name}: corner covered`);
      if (c.name === 'GLB container') await keepShotOfDataUrl(dataUrl, 'snapshot-glb.png');
      if (c.name === 'binary STL away from the origin') await keepShotOfDataUrl(dataUrl, 'snapshot-stl.png');
    }
  });

  test('stands an STL Z up: its +Z is the picture\'s up', async () => {
    // The silhouette's box, and how many pixels its top and bottom quarters
    // cover.
    const silhouette = (dataUrl) => page.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      [c.width, c.height] = [img.naturalWidth, img.naturalHeight];
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const { data } = ctx.getImageData(0, 0, c.width, c.height);
      const rows = [];
      let [minX, maxX] = [Infinity, -Infinity];
      for (let y = 0; y < c.height; y++) {
        for (let x = 0; x < c.width; x++) {
          if (data[(y * c.width + x) * 4 + 3] === 0) continue;
          rows.push(y);
          minX = Math.min(minX, x);
          maxX = Math.max(maxX, x);
        }
      }
      const [top, bottom] = [rows[0], rows.at(-1)];
      const quarter = (bottom - top) / 4;
      return {
        width: maxX - minX, height: bottom - top,
        topQuarter: rows.filter((y) => y < top + quarter).length,
        bottomQuarter: rows.filter((y) => y > bottom - quarter).length,
      };
    }, dataUrl);
    const pyramid = await silhouette(await page.evaluate(() => window.captureViewer3DSnapshot('/fixtures/zpyramid.stl', 'stl')));
    assert.ok(pyramid.height > 1.5 * pyramid.width, `a part tall in Z is not tall: ${JSON.stringify(pyramid)}`);
    assert.ok(pyramid.topQuarter < pyramid.bottomQuarter / 2, `the apex is not at the top: ${JSON.stringify(pyramid)}`);
    // Long in Y, the bar lies along the ground, away from the camera.
    const bar = await silhouette(await page.evaluate(() => window.captureViewer3DSnapshot('/fixtures/ybar.stl', 'stl')));
    assert.ok(bar.width > bar.height, `a part long in Y stands up: ${JSON.stringify(bar)}`);
  });

  test('takes the size it is given and frames a model without extent', async () => {
    const small = await page.evaluate(() =>
      window.captureViewer3DSnapshot('/fixtures/tetra.stl', 'stl', 64, 48));
    const png = await inspectPng(page, small);
    assert.deepEqual([png.width, png.height], [64, 48]);

    const point = await page.evaluate(() =>
      window.captureViewer3DSnapshot('/fixtures/point.stl', 'stl'));
    assert.match(point, /^data:image\/png;base64,/);
  });

  test('rejects with the loader error when the model cannot load', async () => {
    const cases = [
      { name: 'garbage as STL', url: '/fixtures/broken.stl', ext: 'stl', message: /\S/ },
      { name: 'garbage as glTF', url: '/fixtures/broken.gltf', ext: 'gltf', message: /JSON|Unexpected/ },
      { name: 'glTF with a separate buffer file', url: '/fixtures/external.gltf', ext: 'gltf', message: /cube\.bin/ },
      { name: 'missing file', url: '/fixtures/nothing.glb', ext: 'gltf', message: /404/ },
    ];
    for (const c of cases) {
      const outcome = await page.evaluate(({ url, ext }) =>
        window.captureViewer3DSnapshot(url, ext).then(
          (value) => ({ ok: true, value }),
          (err) => ({ ok: false, message: String(err && err.message) })), c);
      assert.equal(outcome.ok, false, c.name);
      assert.match(outcome.message, c.message, c.name);
    }
  });

  test('releases its WebGL context, so a page can take many snapshots', async () => {
    const warnings = [];
    const onConsole = (msg) => { if (/too many active webgl contexts/i.test(msg.text())) warnings.push(msg.text()); };
    page.on('console', onConsole);
    const results = await page.evaluate(async () => {
      const out = [];
      for (let i = 0; i < 20; i++) {
        out.push(await window.captureViewer3DSnapshot('/fixtures/tetra.stl', 'stl', 32, 24)
          .then((u) => u.startsWith('data:image/png'), () => false));
      }
      return out;
    });
    page.off('console', onConsole);
    assert.deepEqual(results, Array(20).fill(true));
    assert.deepEqual(warnings, []);
  });
});

async function keepShotOfDataUrl(dataUrl, name) {
  if (!process.env.KIVO_SHOTS_DIR) return;
  const shot = await browser.context.newPage();
  await shot.setContent(`<body style="margin:0;background:#f4f5f7"><img src="${dataUrl}"></body>`);
  await keepShot(shot.locator('img'), name);
  await shot.close();
}

describe('frameModel', () => {
  test('centres the model and sets the camera from its largest extent', async () => {
    const cases = await page.evaluate(async () => {
      const THREE = await import('three');
      const { frameModel } = await import('/js/viewer3d.js');
      const { OrbitControls } = await import('/vendor/three/examples/jsm/controls/OrbitControls.js');
      const frame = (geometry) => {
        const mesh = new THREE.Mesh(geometry);
        const camera = new THREE.PerspectiveCamera(45, 4 / 3, 0.01, 1000);
        const controls = new OrbitControls(camera, document.createElement('div'));
        controls.target.set(7, 7, 7);
        frameModel(mesh, camera, controls);
        const centre = new THREE.Box3().setFromObject(mesh).getCenter(new THREE.Vector3());
        controls.dispose();
        return {
          centre: centre.toArray(), camera: camera.position.toArray(),
          near: camera.near, far: camera.far, target: controls.target.toArray(),
        };
      };
      const box = new THREE.BoxGeometry(1, 4, 2).translate(10, -3, 5);
      const point = new THREE.BufferGeometry().setAttribute('position',
        new THREE.Float32BufferAttribute([1, 2, 3, 1, 2, 3, 1, 2, 3], 3));
      return { box: frame(box), point: frame(point) };
    });
    const close = (actual, expected, what) => expected.forEach((v, i) =>
      assert.ok(Math.abs(actual[i] - v) < 1e-6, `${what}: ${actual} != ${expected}`));
    // Largest extent 4: camera at 1.8 * 4 along (1, 0.6, 1).
    close(cases.box.centre, [0, 0, 0], 'box centre');
    close(cases.box.camera, [7.2, 4.32, 7.2], 'box camera');
    close([cases.box.near, cases.box.far], [0.04, 400], 'box clip planes');
    close(cases.box.target, [0, 0, 0], 'box target');
    // Every extent 0 counts as 1.
    close(cases.point.centre, [0, 0, 0], 'point centre');
    close(cases.point.camera, [1.8, 1.08, 1.8], 'point camera');
    close([cases.point.near, cases.point.far], [0.01, 100], 'point clip planes');
  });
});

describe('initViewer3D', () => {
  test('mounts a canvas of the container size, capped at pixel ratio 2, and runs its loop', async (t) => {
    t.after(() => Promise.all([tearDown('sized'), tearDown('unsized')]));
    const sized = await mountViewer({ id: 'sized', url: '/fixtures/cube.STL', ext: 'stl', width: 200, height: 150 });
    assert.equal(sized.text, '');
    assert.deepEqual(sized.canvas, { width: 400, height: 300, cssWidth: 200, cssHeight: 150 });

    const before = await frameRequests();
    await sleep(300);
    assert.ok(await frameRequests() > before + 2, 'render loop is not running');
    const shot = await page.locator('#sized canvas').screenshot();
    const png = await inspectPng(page, shot, [[300, 225]]);
    assert.ok(png.colours > 4, 'live viewer shows nothing');
    await keepShot(page.locator('#sized'), 'live-stl.png');

    const unsized = await mountViewer({ id: 'unsized', url: '/fixtures/tetra.stl', ext: 'stl' });
    assert.deepEqual([unsized.canvas.cssWidth, unsized.canvas.cssHeight], [400, 300]);
  });

  test('follows its container to a new size; a container sized by the canvas alone stays put', async (t) => {
    t.after(() => Promise.all([tearDown('resized'), tearDown('fitted')]));
    await mountViewer({ id: 'resized', url: '/fixtures/cube.STL', ext: 'stl', width: 200, height: 150 });
    await page.evaluate(() => Object.assign(document.getElementById('resized').style, { width: '320px', height: '90px' }));
    await page.waitForFunction(() => {
      const c = document.querySelector('#resized canvas');
      return c.clientWidth === 320 && c.clientHeight === 90 && c.width === 640 && c.height === 180;
    });

    await mountViewer({ id: 'fitted', url: '/fixtures/tetra.stl', ext: 'stl' });
    // Two frames give a resize that fed on itself the time to show.
    const size = () => page.$eval('#fitted', (box) => [box.clientWidth, box.clientHeight]);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await size(), [400, 300]);
  });

  test('teardown stops the loop and removes the canvas', async (t) => {
    t.after(() => tearDown('live'));
    await mountViewer({ id: 'live', url: '/fixtures/still.glb', ext: 'gltf', width: 160, height: 120 });
    const state = await page.evaluate(async () => {
      const box = document.getElementById('live');
      window.teardowns.live();
      window.teardowns.live(); // a second call is harmless
      const after = window.frameRequests;
      await new Promise((r) => setTimeout(r, 300));
      return { canvases: box.querySelectorAll('canvas').length, grew: window.frameRequests - after };
    });
    assert.deepEqual(state, { canvases: 0, grew: 0 });
  });

  test('a teardown asked for while the model loads stops the late loop at once', async () => {
    const state = await page.evaluate(async () => {
      const box = document.createElement('div');
      Object.assign(box.style, { width: '160px', height: '120px' });
      document.body.appendChild(box);
      // The hover preview: the pointer leaves before the slow model arrives.
      const pending = window.initViewer3D(box, '/fixtures/slow.glb', 'gltf');
      await pending.then((teardown) => teardown());
      const after = window.frameRequests;
      await new Promise((r) => setTimeout(r, 300));
      box.remove();
      return { canvases: box.querySelectorAll('canvas').length, grew: window.frameRequests - after };
    });
    assert.deepEqual(state, { canvases: 0, grew: 0 });
  });

  test('shows the loader message in place of a model that cannot load', async (t) => {
    const cases = [
      { name: 'garbage as STL', url: '/fixtures/broken.stl', ext: 'stl' },
      { name: 'garbage as glTF', url: '/fixtures/broken.gltf', ext: 'gltf' },
      { name: 'glTF with a separate buffer file', url: '/fixtures/external.gltf', ext: 'gltf' },
      { name: 'missing file', url: '/fixtures/nothing.stl', ext: 'stl' },
    ];
    for (const [i, c] of cases.entries()) {
      const expected = await page.evaluate(({ url, ext }) =>
        window.captureViewer3DSnapshot(url, ext).catch((err) => err.message), c);
      t.after(() => tearDown(`fail${i}`));
      const before = await frameRequests();
      const mounted = await mountViewer({ id: `fail${i}`, url: c.url, ext: c.ext, options: { controls: true }, width: 160, height: 120 });
      assert.equal(mounted.text, `Failed to load 3D model: ${expected}`, c.name);
      assert.equal(mounted.canvas, null, c.name);
      if (i === 0) await keepShot(page.locator('#fail0'), 'live-failure.png');
      await sleep(100);
      assert.equal(await frameRequests(), before, `${c.name}: a loop runs`);
    }
  });

  test('offers the animation bar only when asked and only for models with clips', async (t) => {
    const cases = [
      { name: 'glTF with clips, bar asked for', url: '/fixtures/Part.GLB', ext: 'gltf', controls: true, bar: ['Slide', 'Lift'] },
      { name: 'glTF with clips, hover preview', url: '/fixtures/Part.GLB', ext: 'gltf', controls: false, bar: null },
      { name: 'glTF without clips', url: '/fixtures/still.glb', ext: 'gltf', controls: true, bar: null },
      { name: 'STL', url: '/fixtures/tetra.stl', ext: 'stl', controls: true, bar: null },
    ];
    for (const [i, c] of cases.entries()) {
      t.after(() => tearDown(`bar${i}`));
      await mountViewer({ id: `bar${i}`, url: c.url, ext: c.ext, options: { controls: c.controls }, width: 200, height: 150 });
      const bar = await page.evaluate((id) => {
        const el = document.querySelector(`#${id} .viewer3d-anim-controls`);
        if (!el) return null;
        return {
          options: [...el.querySelectorAll('select.viewer3d-anim-select option')].map((o) => [o.value, o.textContent]),
          buttons: [...el.querySelectorAll('button')].map((b) => b.textContent),
        };
      }, `bar${i}`);
      if (c.bar === null) {
        assert.equal(bar, null, c.name);
      } else {
        assert.deepEqual(bar.options, c.bar.map((n) => [n, n]), c.name);
        assert.deepEqual(bar.buttons, ['Play', 'Pause', 'Stop'], c.name);
      }
    }
  });

  test('Play, Pause and Stop drive the chosen clip; teardown removes the bar', async (t) => {
    t.after(() => tearDown('anim'));
    await mountViewer({ id: 'anim', url: '/fixtures/animated.gltf', ext: 'gltf', options: { controls: true }, width: 240, height: 180 });
    // Only the part of the canvas above the bar, whose own looks change as
    // it is used.
    const box = await page.locator('#anim canvas').boundingBox();
    const canvas = { screenshot: () => page.screenshot({ clip: { ...box, height: box.height - 60 } }) };
    const settle = () => sleep(250);
    const button = (label) => page.locator('#anim .viewer3d-anim-controls button', { hasText: label }).click();

    await settle();
    const rest = await canvas.screenshot();
    await settle();
    assert.ok(rest.equals(await canvas.screenshot()), 'model moves before any Play');

    await page.selectOption('#anim select', 'Lift');
    await button('Play');
    await sleep(400);
    const playingA = await canvas.screenshot();
    await sleep(300);
    const playingB = await canvas.screenshot();
    assert.ok(!playingA.equals(playingB), 'model does not move while playing');
    await keepShot(page.locator('#anim'), 'live-animated.png');

    await button('Pause');
    await settle();
    const pausedA = await canvas.screenshot();
    await sleep(300);
    assert.ok(pausedA.equals(await canvas.screenshot()), 'model moves while paused');
    assert.ok(!pausedA.equals(rest), 'pause went back to the rest pose');

    await button('Play');
    await sleep(300);
    assert.ok(!pausedA.equals(await canvas.screenshot()), 'Play does not resume');

    await button('Stop');
    await settle();
    assert.ok(rest.equals(await canvas.screenshot()), 'Stop does not restore the rest pose');

    const gone = await page.evaluate(() => {
      window.teardowns.anim();
      return document.querySelector('#anim .viewer3d-anim-controls') === null;
    });
    assert.ok(gone, 'teardown leaves the bar');
  });

  test('raises no page errors', () => {
    assert.deepEqual(problems, []);
  });
});
