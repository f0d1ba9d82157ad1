// The arithmetic of the lightbox's zoom and pan: zooming about a point,
// pinching, and the clamping that keeps the picture in its stage.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FIT, actualSizeScale, clampView, panBy, pinchStep, wheelFactor, zoomAt } from '../../static/js/lib/zoom-pan.js';

// A 400 x 300 picture in an 800 x 600 stage, zoomable up to 8 times.
const limits = { width: 400, height: 300, stageWidth: 800, stageHeight: 600, maxScale: 8 };
const close = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

// Where the picture's point `p` (relative to its centre, unscaled) is drawn.
const drawn = (view, p) => ({ x: view.x + view.scale * p.x, y: view.y + view.scale * p.y });

test('zooming about a point keeps the picture point under it in place', () => {
  const cases = [
    // view, factor, pointer (relative to the stage centre)
    [FIT, 1.5, { x: 100, y: -50 }],
    [FIT, 3, { x: -180, y: 120 }], // near the picture's corner
    [FIT, 8, { x: 199, y: -149 }],
    [{ scale: 4, x: 200, y: -100 }, 0.8, { x: 50, y: 60 }],
  ];
  for (const [view, factor, point] of cases) {
    const picturePoint = { x: (point.x - view.x) / view.scale, y: (point.y - view.y) / view.scale };
    const next = zoomAt(view, factor, point, limits);
    close(next.scale, view.scale * factor, 'scale');
    const at = drawn(next, picturePoint);
    close(at.x, point.x, `x of ${JSON.stringify(point)} at ×${factor}`);
    close(at.y, point.y, `y of ${JSON.stringify(point)} at ×${factor}`);
  }
});

test('the scale stays between the fit and the deepest zoom, and comes back to the fit exactly', () => {
  assert.deepEqual(zoomAt(FIT, 0.5, { x: 100, y: 100 }, limits), FIT);
  const inAndOut = zoomAt(zoomAt(FIT, 1.25, { x: 150, y: 100 }, limits), 0.8, { x: -30, y: 20 }, limits);
  assert.deepEqual(inAndOut, FIT);
  assert.equal(zoomAt({ scale: 6, x: 0, y: 0 }, 10, { x: 0, y: 0 }, limits).scale, 8);
  // A deepest zoom below the fit still allows the fit.
  assert.deepEqual(zoomAt(FIT, 2, { x: 0, y: 0 }, { ...limits, maxScale: 0.5 }), FIT);
});

test('a view is clamped so the picture stays inside the stage or covers its box at the fit', () => {
  const cases = [
    // view, clamped x and y. At scale 1.2 (480 x 360) the picture may move
    // 160 and 120 before touching the stage's edges; at scale 2 (800 x 600)
    // 200 and 150 before uncovering its fit box; at scale 4 (1600 x 1200)
    // 600 and 450. At the fit it is centred.
    [{ scale: 1, x: 20, y: 30 }, 0, 0],
    [{ scale: 1.2, x: 20, y: 30 }, 20, 30],
    [{ scale: 2, x: 300, y: -300 }, 200, -150],
    [{ scale: 1.2, x: -300, y: 300 }, -160, 120], // inside the stage is the wider bound
    [{ scale: 4, x: -1000, y: 1000 }, -600, 450],
  ];
  for (const [view, x, y] of cases) {
    const got = clampView(view, limits);
    assert.deepEqual(got, { scale: view.scale, x, y }, JSON.stringify(view));
  }
});

test('panning moves the zoomed picture by the pointer move, up to its edges', () => {
  const zoomed = { scale: 4, x: 0, y: 0 };
  assert.deepEqual(panBy(zoomed, 30, -40, limits), { scale: 4, x: 30, y: -40 });
  assert.deepEqual(panBy(zoomed, 900, -900, limits), { scale: 4, x: 600, y: -450 });
});

test('a pinch zooms by the change of the fingers distance and follows their midpoint', () => {
  const before = [{ x: -50, y: 0 }, { x: 50, y: 0 }];
  const spread = [{ x: -100, y: 0 }, { x: 100, y: 0 }];
  assert.deepEqual(pinchStep(FIT, before, spread, limits), { scale: 2, x: 0, y: 0 });
  // Spread and moved 40 px right together: a point under the midpoint follows it.
  const moved = [{ x: -60, y: 10 }, { x: 140, y: 10 }];
  const next = pinchStep({ scale: 2, x: 0, y: 0 }, before, moved, limits);
  close(next.scale, 4, 'scale');
  const at = drawn(next, { x: 0, y: 0 });
  close(at.x, 40, 'midpoint x');
  close(at.y, 10, 'midpoint y');
  // Fingers on one spot do not divide by zero.
  const still = [{ x: 5, y: 5 }, { x: 5, y: 5 }];
  assert.deepEqual(pinchStep(FIT, still, still, limits), FIT);
});

test('the wheel zooms in when scrolled up and out by the same step when down', () => {
  assert.ok(wheelFactor(-100) > 1.1 && wheelFactor(-100) < 1.25);
  close(wheelFactor(-100) * wheelFactor(100), 1, 'up then down');
  close(wheelFactor(-3, 1), wheelFactor(-48), 'lines count 16 pixels');
  close(wheelFactor(1, 2), wheelFactor(400), 'a page counts 400 pixels');
});

test('one image pixel per screen pixel is the natural width over the laid-out width', () => {
  assert.equal(actualSizeScale(1600, 800), 2);
  assert.equal(actualSizeScale(300, 300), 1);
  assert.equal(actualSizeScale(0, 300), 1);
  assert.equal(actualSizeScale(300, 0), 1);
});
