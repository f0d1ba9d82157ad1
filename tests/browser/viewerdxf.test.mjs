// Browser tests of the DXF viewer: the drawing through renderDxf (placement,
// scale, strokes, pixels), the notices of initViewerDxf and the snapshot of
// captureViewerDxfSnapshot. The reading of the text and the geometry alone
// are tested under node (tests/client).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { inspectPng, keepShot, launchBrowser, openViewerPage, startServer } from './viewer-harness.mjs';

// A DXF file with a header section and the given entity pairs in its
// ENTITIES section. `pad` right-aligns group codes as many writers do.
function dxf(entities, { eol = '\n', pad = false } = {}) {
  const pairs = [
    ['0', 'SECTION'], ['2', 'HEADER'], ['9', '$ACADVER'], ['1', 'AC1015'],
    ['10', '99'], ['20', '99'], ['0', 'ENDSEC'],
    ['0', 'SECTION'], ['2', 'ENTITIES'], ...entities, ['0', 'ENDSEC'],
    ['0', 'SECTION'], ['2', 'OBJECTS'], ['0', 'DICTIONARY'], ['10', '-500'], ['0', 'ENDSEC'],
    ['0', 'EOF'],
  ];
  return pairs.map(([c, v]) => `${pad ? c.padStart(3) : c}${eol}${v}`).join(eol) + eol;
}

const line = (x1, y1, x2, y2) => [['0', 'LINE'], ['8', 'walls'], ['10', x1], ['20', y1], ['30', '0'], ['11', x2], ['21', y2], ['31', '0']];
const circle = (x, y, r) => [['0', 'CIRCLE'], ['8', '0'], ['10', x], ['20', y], ['30', '0'], ['40', r]];
const arc = (x, y, r, a, b) => [['0', 'ARC'], ['10', x], ['20', y], ['40', r], ['50', a], ['51', b]];
const lwpolyline = (...pts) => [['0', 'LWPOLYLINE'], ['90', String(pts.length)], ['70', '1'],
  ...pts.flatMap(([x, y]) => [['10', x], ['20', y]])];
const polyline = (...pts) => [['0', 'POLYLINE'], ['66', '1'], ['10', '0'], ['20', '0'], ['30', '0'],
  ...pts.flatMap(([x, y]) => [['0', 'VERTEX'], ['10', x], ['20', y], ['30', '0']]), ['0', 'SEQEND']];

const kBackground = [244, 245, 247, 255];

let server;
let browser;
let page;
let problems;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const files = {
    'plate.dxf': dxf([
      ...lwpolyline(['0', '0'], ['120', '0'], ['120', '80'], ['0', '80'], ['0', '0']),
      ...circle('30', '40', '12'), ...circle('90', '40', '12'),
      ...arc('60', '80', '20', '180', '360'),
      ...line('10', '10', '110', '10'),
      ...polyline(['40', '60'], ['60', '70'], ['80', '60']),
    ], { eol: '\r\n', pad: true }),
    'text.dxf': dxf([['0', 'TEXT'], ['10', '1'], ['20', '1'], ['1', 'hello'], ['0', 'SPLINE'], ['10', '2'], ['20', '2']]),
    'gone.dxf': { body: 'not found\n', status: 404 },
    'offline.dxf': { abort: true },
  };
  ({ page, problems } = await openViewerPage(browser.context, server.base, files));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Draws `text` with renderDxf on a new canvas (CSS size `width` x `height`,
// the element's default size when not given, or left out of the page when
// `detached`), recording the path and stroke calls, and reads the given
// pixels back.
async function draw(text, { width, height, detached = false, probes = [] } = {}) {
  return page.evaluate(async ({ text, width, height, detached, probes }) => {
    const { renderDxf } = await import('/js/viewerdxf.js');
    const canvas = document.createElement('canvas');
    if (width) Object.assign(canvas.style, { width: `${width}px`, height: `${height}px` });
    if (!detached) document.body.appendChild(canvas);
    const proto = CanvasRenderingContext2D.prototype;
    const names = ['moveTo', 'lineTo', 'arc', 'stroke'];
    const saved = names.map((n) => proto[n]);
    const calls = [];
    names.forEach((n, i) => {
      proto[n] = function record(...args) {
        calls.push(n === 'stroke' ? [n, this.strokeStyle, this.lineWidth] : [n, ...args]);
        return saved[i].apply(this, args);
      };
    });
    let count;
    let error = null;
    try {
      count = renderDxf(canvas, text);
    } catch (err) {
      error = err.message;
    } finally {
      names.forEach((n, i) => { proto[n] = saved[i]; });
    }
    const ctx = canvas.getContext('2d');
    const pixels = probes.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
    canvas.remove();
    return { count, error, calls, size: [canvas.width, canvas.height], pixels };
  }, { text, width, height, detached, probes });
}

const isInk = ([r, , b]) => b - r > 60;
const round = (calls) => calls.map((c) => c.map((v) => (typeof v === 'number' ? Math.round(v * 1000) / 1000 + 0 : v)));
const stroke = ['stroke', '#2563eb', 1.5];

describe('renderDxf', () => {
  test('draws each case at the expected place and counts the drawn entities', async () => {
    const q = -Math.PI / 2;
    const cases = [
      {
        name: 'one LINE on the default 300x150 canvas is scaled by 26',
        text: dxf(line('0', '0', '10', '0')),
        count: 1, size: [300, 150],
        calls: [['moveTo', 20, 130], ['lineTo', 280, 130], stroke],
        ink: [[150, 130], [21, 130], [279, 130]], paper: [[150, 120], [10, 130], [290, 130], [0, 0], [299, 149]],
      },
      {
        // The bounds hold the whole circle (-10..10 on both axes), so the
        // scale is 5.5 and the centre lands at (75, 75).
        name: 'ARC from 0 to 90 degrees is the quarter from the right to the top',
        text: dxf(arc('0', '0', '10', '0', '90')),
        count: 1, size: [300, 150],
        calls: [['arc', 75, 75, 55, 0, q, true], stroke],
        ink: [[113, 36]], paper: [[36, 113], [113, 113], [36, 36], [75, 75]],
      },
      {
        name: 'CIRCLE is a full circle around its centre',
        text: dxf(circle('5', '5', '5')),
        count: 1, size: [300, 150],
        calls: [['arc', 75, 75, 55, 0, 2 * Math.PI], stroke],
        ink: [[130, 75], [20, 75], [75, 20], [75, 130]], paper: [[75, 75]],
      },
      {
        name: 'LWPOLYLINE is an open path through its points; one point draws nothing',
        text: dxf([...lwpolyline(['0', '0'], ['10', '0'], ['10', '5']), ...lwpolyline(['3', '3'])]),
        count: 2, size: [300, 150],
        calls: [['moveTo', 20, 130], ['lineTo', 240, 130], ['lineTo', 240, 20], stroke],
      },
      {
        name: 'POLYLINE is drawn through its VERTEX records, which are not counted',
        text: dxf([...polyline(['0', '0'], ['10', '10'], ['20', '0']), ...line('0', '0', '20', '0')]),
        count: 2, size: [300, 150],
        // Bounds 20 by 10: the height limits the scale to 11.
        calls: [['moveTo', 20, 130], ['lineTo', 130, 20], ['lineTo', 240, 130], stroke,
          ['moveTo', 20, 130], ['lineTo', 240, 130], stroke],
      },
      {
        name: 'entities without the data they need are counted but not drawn',
        text: dxf([['0', 'LINE'], ['10', '1'], ['20', '1'], ['0', 'CIRCLE'], ['10', '1'], ['20', '1'],
          ['0', 'ARC'], ['10', '1'], ['0', 'LWPOLYLINE']]),
        count: 4, size: [300, 150], calls: [],
      },
      {
        name: 'a negative radius is counted but not drawn',
        text: dxf([...circle('0', '0', '-3'), ...arc('0', '0', '-3', '0', '90')]),
        count: 2, size: [300, 150], calls: [],
      },
      {
        name: 'the entity open at ENDSEC is kept and later sections do not touch it',
        text: dxf(line('0', '0', '10', '0')),
        count: 1, size: [400, 300], detached: true,
        calls: [['moveTo', 20, 280], ['lineTo', 380, 280], stroke],
      },
      {
        name: 'a canvas with a displayed size draws at that size',
        text: dxf(line('0', '0', '0', '10')), width: 200, height: 100,
        count: 1, size: [200, 100],
        calls: [['moveTo', 20, 80], ['lineTo', 20, 20], stroke],
      },
      {
        name: 'a stray line before the first group code leaves no entities',
        text: `999\n${dxf(line('0', '0', '10', '0'))}`,
        count: 0, size: [300, 150], calls: [], paper: [[150, 130]],
      },
      {
        name: 'TEXT and SPLINE alone are not drawn',
        text: dxf([['0', 'TEXT'], ['10', '1'], ['20', '1'], ['1', 'hi'], ['0', 'SPLINE'], ['10', '2'], ['20', '2']]),
        count: 0, size: [300, 150], calls: [],
      },
    ];
    for (const c of cases) {
      const got = await draw(c.text, {
        width: c.width, height: c.height, detached: c.detached,
        probes: [...(c.ink ?? []), ...(c.paper ?? [])],
      });
      assert.equal(got.error, null, c.name);
      assert.equal(got.count, c.count, c.name);
      assert.deepEqual(got.size, c.size, c.name);
      assert.deepEqual(round(got.calls), round(c.calls), c.name);
      const ink = got.pixels.slice(0, (c.ink ?? []).length);
      const paper = got.pixels.slice((c.ink ?? []).length);
      ink.forEach((p, i) => assert.ok(isInk(p), `${c.name}: no stroke at ${c.ink[i]}: ${p}`));
      paper.forEach((p, i) => assert.deepEqual(p, kBackground, `${c.name}: not background at ${c.paper[i]}`));
    }
  });

  test('a drawing with hundreds of thousands of coordinates is drawn', async () => {
    // 150 000 points in one polyline, plus one LINE that sets the corners:
    // far more values than a function call can take as arguments.
    const got = await page.evaluate(async () => {
      const { renderDxf } = await import('/js/viewerdxf.js');
      const parts = ['0', 'SECTION', '2', 'ENTITIES', '0', 'LINE', '10', '0', '20', '0', '11', '100', '21', '50',
        '0', 'LWPOLYLINE'];
      for (let i = 0; i < 150000; i++) parts.push('10', String(10 + (i % 80)), '20', String(10 + (i % 30)));
      parts.push('0', 'ENDSEC', '0', 'EOF');
      const canvas = document.createElement('canvas');
      document.body.appendChild(canvas);
      try {
        const count = renderDxf(canvas, parts.join('\n'));
        // The LINE runs corner to corner: (0, 0) at (20, 130) on 300 by 150.
        const ink = Array.from(canvas.getContext('2d').getImageData(21, 129, 1, 1).data);
        return { count, ink };
      } catch (err) {
        return { error: err.message };
      } finally {
        canvas.remove();
      }
    });
    assert.equal(got.error, undefined);
    assert.equal(got.count, 2);
    assert.ok(isInk(got.ink), `no stroke near the lower left corner: ${got.ink}`);
  });
});

describe('initViewerDxf', () => {
  // Mounts the viewer in a fresh container and reports what it holds.
  async function mount(id, url, style = '') {
    return page.evaluate(async ({ id, url, style }) => {
      const box = document.createElement('div');
      box.id = id;
      box.style.cssText = style;
      document.body.appendChild(box);
      const result = await window.initViewerDxf(box, url);
      const canvas = box.querySelector('canvas');
      return {
        result: typeof result,
        text: box.textContent,
        canvas: canvas && [canvas.width, canvas.height],
      };
    }, { id, url, style });
  }

  test('a box without a size of its own gets the canvas default size', async () => {
    const got = await mount('plate', '/fixtures/plate.dxf', 'display: inline-block; background: #fff; padding: 4px');
    assert.deepEqual(got, { result: 'function', text: 'Fit', canvas: [300, 150] });
    await keepShot(page.locator('#plate'), 'dxf-plate.png');
    // A bigger canvas for a person to look at.
    if (process.env.KIVO_SHOTS_DIR) {
      await page.evaluate(async () => {
        const text = await (await fetch('/fixtures/plate.dxf')).text();
        const { renderDxf } = await import('/js/viewerdxf.js');
        const canvas = document.createElement('canvas');
        canvas.id = 'big';
        canvas.style.cssText = 'width: 600px; height: 320px; display: block';
        document.body.appendChild(canvas);
        renderDxf(canvas, text);
      });
      await keepShot(page.locator('#big'), 'dxf-plate-large.png');
    }
  });

  test('says so when the reply holds nothing to draw', async () => {
    const message = 'No supported entities found in this DXF file.';
    for (const [id, url] of [['texts', '/fixtures/text.dxf'], ['missing', '/fixtures/gone.dxf']]) {
      const got = await mount(id, url);
      assert.deepEqual(got, { result: 'function', text: message, canvas: null }, url);
    }
  });

  test('leaves the empty canvas when the network fails', async () => {
    const got = await mount('offline', '/fixtures/offline.dxf');
    assert.deepEqual(got, { result: 'function', text: '', canvas: [300, 150] });
  });
});

describe('the interactive view, at device pixel ratio 2', () => {
  let hiDpi;
  let view;

  before(async () => {
    hiDpi = await launchBrowser({ deviceScaleFactor: 2 });
    ({ page: view } = await openViewerPage(hiDpi.context, server.base, {
      'line.dxf': dxf(line('0', '0', '10', '0')),
      // A long line with a short tick up at its left end.
      'tick.dxf': dxf([...line('0', '0', '10', '0'), ...line('0', '0', '0', '1')]),
    }));
  });

  after(async () => {
    await hiDpi?.close();
  });

  // Mounts the viewer in a `width` x `height` box at the page's top left.
  async function mount(url, width, height) {
    await view.evaluate(async ({ url, width, height }) => {
      document.getElementById('box')?.remove();
      const box = document.createElement('div');
      box.id = 'box';
      box.style.cssText = `width: ${width}px; height: ${height}px`;
      document.body.prepend(box);
      window.teardown = await window.initViewerDxf(box, url);
    }, { url, width, height });
  }

  // The canvas's backing size, its CSS size, and the box of its stroked
  // pixels in backing pixels, once any pending redraw has run.
  async function drawn() {
    return view.evaluate(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const canvas = document.querySelector('#box canvas');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const ink = { minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 2] - data[i] <= 60) continue;
        const x = (i / 4) % canvas.width;
        const y = Math.floor(i / 4 / canvas.width);
        Object.assign(ink, {
          minX: Math.min(ink.minX, x), maxX: Math.max(ink.maxX, x),
          minY: Math.min(ink.minY, y), maxY: Math.max(ink.maxY, y),
        });
      }
      return { backing: [canvas.width, canvas.height], css: [canvas.clientWidth, canvas.clientHeight], ink };
    });
  }

  const near = (got, want, what) => assert.ok(Math.abs(got - want) <= 3, `${what}: ${got}, not about ${want}`);

  test('a drawing of one line fills its box at the device pixel ratio', async () => {
    await mount('/fixtures/line.dxf', 600, 300);
    const got = await drawn();
    assert.deepEqual(got.css, [600, 300]);
    assert.deepEqual(got.backing, [1200, 600]);
    // 20 CSS px of margin at each end; centred vertically.
    near(got.ink.minX, 40, 'left end');
    near(got.ink.maxX, 1160, 'right end');
    near((got.ink.minY + got.ink.maxY) / 2, 300, 'height');
    assert.ok(got.ink.maxY - got.ink.minY <= 4, `the line is ${got.ink.maxY - got.ink.minY} px thick`);
    await keepShot(view.locator('#box'), 'dxf-line-dpr2.png');
  });

  test('the wheel zooms about the pointer, a drag pans, Fit restores the fitted view; so do + and 0', async () => {
    await mount('/fixtures/tick.dxf', 600, 300);
    const fitted = (await drawn()).ink;
    // Fitted by its width (scale 56) and centred: the tick runs from 122 to
    // 178 CSS px down.
    near(fitted.minY, 244, 'fitted top');
    near(fitted.maxY, 356, 'fitted bottom');

    // The corner, under the pointer, stays put; the tick grows.
    // One notch, as one event: the mouse's own wheel may arrive in parts.
    await view.evaluate(() => document.querySelector('#box canvas').dispatchEvent(
      new WheelEvent('wheel', { deltaY: -100, clientX: 20, clientY: 178, bubbles: true, cancelable: true })));
    const zoomed = (await drawn()).ink;
    assert.ok(zoomed.maxY - zoomed.minY > 1.1 * (fitted.maxY - fitted.minY), `no zoom: ${JSON.stringify(zoomed)}`);
    near(zoomed.minX, fitted.minX, 'corner under the pointer, x');
    near(zoomed.maxY, fitted.maxY, 'corner under the pointer, y');

    await view.mouse.move(20, 178);
    await view.mouse.down();
    await view.mouse.move(70, 158, { steps: 4 });
    await view.mouse.up();
    const panned = (await drawn()).ink;
    near(panned.minX, zoomed.minX + 100, 'panned x');
    near(panned.maxY, zoomed.maxY - 40, 'panned y');

    await view.getByRole('button', { name: 'Fit' }).click();
    assert.deepEqual((await drawn()).ink, fitted);

    // From the keyboard: + zooms by 1.25 about the middle, so the long line,
    // 28 CSS px below the middle, moves to 35 px below it; 0 fits again.
    await view.locator('#box canvas').focus();
    await view.keyboard.press('+');
    near((await drawn()).ink.maxY, 2 * (150 + 35), 'line after +');
    await view.keyboard.press('0');
    assert.deepEqual((await drawn()).ink, fitted);
  });

  test('a box that changes size is drawn again at its new size; teardown stops following it', async () => {
    await mount('/fixtures/line.dxf', 600, 300);
    await view.evaluate(() => { document.getElementById('box').style.width = '400px'; });
    await view.waitForFunction(() => document.querySelector('#box canvas').width === 800);
    const got = await drawn();
    assert.deepEqual(got.backing, [800, 600]);
    near(got.ink.maxX, 760, 'refitted right end');

    await view.evaluate(() => {
      window.teardown();
      document.getElementById('box').style.width = '500px';
    });
    assert.deepEqual((await drawn()).backing, [800, 600]);
  });
});

describe('captureViewerDxfSnapshot', () => {
  // Takes a snapshot of the fixture; resolves to the data URL or to the
  // rejection's message.
  async function capture(url, width, height) {
    return page.evaluate(async ({ url, width, height }) => {
      try {
        return { png: await window.captureViewerDxfSnapshot(url, width, height) };
      } catch (err) {
        return { error: err.message };
      }
    }, { url, width, height });
  }

  test('draws the drawing off the page at the size asked, on the viewer background', async () => {
    const canvases = () => page.locator('canvas').count();
    const before = await canvases();
    const { png } = await capture('/fixtures/plate.dxf', 320, 240);
    assert.equal(await canvases(), before);
    assert.match(png, /^data:image\/png;base64,/);
    const got = await inspectPng(page, png, [[0, 0], [319, 239]]);
    assert.deepEqual([got.width, got.height], [320, 240]);
    assert.deepEqual(got.at, [kBackground, kBackground]);
    assert.ok(got.colours > 2, 'nothing drawn');
  });

  test('refuses a reply that holds nothing to draw, fails or does not arrive', async () => {
    const cases = [
      ['/fixtures/text.dxf', /No supported entities/],
      ['/fixtures/gone.dxf', /404/],
      ['/fixtures/offline.dxf', /./],
    ];
    for (const [url, want] of cases) {
      const got = await capture(url, 320, 240);
      assert.equal(got.png, undefined, url);
      assert.match(got.error, want, url);
    }
  });

  test('raises no page errors', () => {
    assert.deepEqual(problems, []);
  });
});
