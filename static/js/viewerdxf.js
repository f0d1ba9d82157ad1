// DXF drawing viewer: draws a DXF drawing's lines, circles, arcs and
// polylines on a 2D canvas. Reading the text and the drawing's geometry
// (bounds, fits, views) live in lib/dxf.js; this module only draws.
//
// Contract with the page:
//   - initViewerDxf(container, url) fills the container with the drawing:
//     a canvas the container's size whose backing store has the device's
//     pixels (CSS size × devicePixelRatio), the drawing fitted into it and
//     centred, zoomed by the wheel about the pointer (or by + and - on the
//     focused canvas), panned by dragging, put back by the "Fit" button (or
//     a double click, or 0), and drawn again when the container changes
//     size. It resolves to a teardown function, which stops following the
//     container's size.
//   - renderDxf(canvas, text) and captureSnapshot draw once, at one canvas
//     pixel per CSS pixel, with the drawing in the lower left corner.
// The page imports this module when it first needs it (viewers.js), and
// carries on without it when it cannot be loaded.

import { countDrawn, dxfBounds, fittedView, fitView, panView, parseDxf, viewMapping, zoomView } from './lib/dxf.js';

const kBackground = '#f4f5f7';
const kStroke = '#2563eb';
const kStrokeWidth = 1.5;
const kMargin = 20;
const kDefaultWidth = 400;
const kDefaultHeight = 300;
const kNoEntitiesText = 'No supported entities found in this DXF file.';

// Adds the entity's shape to the current path; returns false when there is
// nothing to draw for it.
function traceEntity(ctx, e, toX, toY, scale) {
  switch (e.type) {
    case 'LINE':
      if (e.x1 === undefined || e.x2 === undefined) return false;
      ctx.moveTo(toX(e.x1), toY(e.y1));
      ctx.lineTo(toX(e.x2), toY(e.y2));
      return true;
    case 'CIRCLE':
    case 'ARC': {
      if (e.radius === undefined) return false;
      const r = e.radius * scale;
      // arc() throws on a negative radius; such a circle is not drawable.
      if (!(r >= 0)) return false;
      const cx = toX(e.x1);
      const cy = toY(e.y1);
      if (e.type === 'CIRCLE') {
        ctx.arc(cx, cy, r, 0, 2 * Math.PI);
      } else {
        // Counter-clockwise in the drawing's y-up axes is anticlockwise from
        // the negated angles on the y-down screen.
        const start = -((e.startAngle || 0) * Math.PI) / 180;
        const end = -((e.endAngle || 0) * Math.PI) / 180;
        ctx.arc(cx, cy, r, start, end, true);
      }
      return true;
    }
    case 'LWPOLYLINE':
    case 'POLYLINE': {
      if (e.points.length < 2) return false;
      ctx.moveTo(toX(e.points[0].x), toY(e.points[0].y));
      for (const p of e.points.slice(1)) ctx.lineTo(toX(p.x), toY(p.y));
      return true;
    }
    default:
      return false;
  }
}

/**
 * Parses `text` and draws it on `canvas`, whose drawing surface is set to its
 * displayed size (400 by 300 when it has none), with one scale for both axes
 * and a 20 px margin. Returns the number of entities of the drawn types.
 */
export function renderDxf(canvas, text) {
  return drawDxf(canvas, text, canvas.clientWidth || kDefaultWidth, canvas.clientHeight || kDefaultHeight);
}

// Draws `text` on `canvas` with a drawing surface of `width` by `height`;
// returns the number of entities of the drawn types.
function drawDxf(canvas, text, width, height, colours) {
  const entities = parseDxf(text);
  canvas.width = width;
  canvas.height = height;
  paint(canvas.getContext('2d'), entities, fitView(dxfBounds(entities), width, height, kMargin), width, height, colours);
  return countDrawn(entities);
}

// Paints the background and the entities through `mapping` ({ scale, toX,
// toY }) on a `width` by `height` area of `ctx`, in the viewer's colours
// unless `colours` ({ background, stroke }) says otherwise.
function paint(ctx, entities, { scale, toX, toY }, width, height, colours = {}) {
  ctx.fillStyle = colours.background || kBackground;
  ctx.fillRect(0, 0, width, height);
  ctx.strokeStyle = colours.stroke || kStroke;
  ctx.lineWidth = kStrokeWidth;
  for (const e of entities) {
    ctx.beginPath();
    if (traceEntity(ctx, e, toX, toY, scale)) ctx.stroke();
  }
}

/**
 * Appends a canvas filling `container`, fetches the DXF file at `url` and
 * draws it there (see the contract above). A reply is drawn whatever its
 * status; when it holds no drawn entities the container's content becomes
 * a notice. A network failure leaves the empty canvas. Resolves to the
 * teardown function.
 */
export async function initViewerDxf(container, url) {
  const canvas = document.createElement('canvas');
  Object.assign(canvas.style, { display: 'block', width: '100%', height: '100%' });
  container.appendChild(canvas);
  let text;
  try {
    const reply = await fetch(url);
    text = await reply.text();
  } catch {
    // Ignoring the failure on purpose: the empty canvas is the whole report.
    return () => {};
  }
  const entities = parseDxf(text);
  if (countDrawn(entities) === 0) {
    container.textContent = kNoEntitiesText;
    return () => {};
  }
  return mountView(container, canvas, entities);
}

// Zoom per wheel unit (a pixel of scrolling): one ordinary notch of 100
// zooms by about 1.16.
const kWheelRate = 0.0015;
// Zoom per key press.
const kKeyZoom = 1.25;
// How far a view may zoom out from, and into, the fitted view.
const kMinZoom = 1 / 20;
const kMaxZoom = 100000;

// The interactive drawing on `canvas` inside `container`. `view` is null
// while the drawing is fitted, so that a change of size fits it again;
// after a zoom or a pan it is kept, and a change of size keeps its centre
// in the centre.
function mountView(container, canvas, entities) {
  container.classList.add('dxf-view');
  if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
  const bounds = dxfBounds(entities);
  let view = null;
  let size = measure(canvas);
  let frame = 0;

  const fitted = () => fittedView(bounds, size.width, size.height, kMargin);
  const draw = () => {
    frame = 0;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(size.width * ratio);
    canvas.height = Math.round(size.height * ratio);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    paint(ctx, entities, viewMapping(view || fitted()), size.width, size.height);
  };
  const redraw = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  const change = (next) => {
    view = next;
    redraw();
  };
  // Zooms by `factor` about the area point (x, y), within the zoom limits.
  const zoom = (factor, x, y) => {
    const current = view || fitted();
    const floor = fitted().scale;
    const scale = Math.min(Math.max(current.scale * factor, floor * kMinZoom), floor * kMaxZoom);
    change(zoomView(current, scale / current.scale, x, y));
  };

  addFitButton(container, () => change(null));
  canvas.addEventListener('dblclick', () => change(null));
  followKeys(canvas, (factor) => zoom(factor, size.width / 2, size.height / 2), () => change(null));
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const pixels = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaMode === 2 ? e.deltaY * size.height : e.deltaY;
    const { x, y } = pointIn(canvas, e);
    zoom(Math.exp(-pixels * kWheelRate), x, y);
  }, { passive: false });
  followDrags(canvas, (dx, dy) => change(panView(view || fitted(), dx, dy)));

  const observer = new ResizeObserver(() => {
    const next = measure(canvas);
    if (next.width === size.width && next.height === size.height) return;
    if (view) view = panView(view, (next.width - size.width) / 2, (next.height - size.height) / 2);
    size = next;
    redraw();
  });
  observer.observe(canvas);
  draw();

  return function teardown() {
    observer.disconnect();
    cancelAnimationFrame(frame);
    frame = 0;
  };
}

// The "Fit" button in the container's top right corner.
function addFitButton(container, onFit) {
  const fit = document.createElement('button');
  fit.type = 'button';
  fit.className = 'dxf-fit';
  fit.textContent = 'Fit';
  Object.assign(fit.style, { position: 'absolute', top: '6px', right: '6px' });
  fit.addEventListener('click', onFit);
  container.appendChild(fit);
}

// Makes the canvas a tab stop where + and - call zoomBy(factor) and 0
// calls fit(). Other keys, the arrows among them, keep their meaning.
function followKeys(canvas, zoomBy, fit) {
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'Drawing (+ and - zoom, 0 fits)');
  canvas.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const factor = { '+': kKeyZoom, '=': kKeyZoom, '-': 1 / kKeyZoom }[e.key];
    if (e.key === '0') fit();
    else if (factor) zoomBy(factor);
    else return;
    e.preventDefault();
  });
}

// The canvas's displayed size in CSS pixels, or the default when it has none.
function measure(canvas) {
  return { width: canvas.clientWidth || kDefaultWidth, height: canvas.clientHeight || kDefaultHeight };
}

// The point of a pointer event relative to the canvas's top left corner.
function pointIn(canvas, e) {
  const box = canvas.getBoundingClientRect();
  return { x: e.clientX - box.left, y: e.clientY - box.top };
}

// Calls onMove(dx, dy) as the primary button drags over `target`.
function followDrags(target, onMove) {
  let last = null;
  target.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    last = { x: e.clientX, y: e.clientY };
    target.setPointerCapture(e.pointerId);
    target.classList.add('panning');
  });
  target.addEventListener('pointermove', (e) => {
    if (!last) return;
    onMove(e.clientX - last.x, e.clientY - last.y);
    last = { x: e.clientX, y: e.clientY };
  });
  const end = () => {
    last = null;
    target.classList.remove('panning');
  };
  target.addEventListener('pointerup', end);
  target.addEventListener('pointercancel', end);
}

/**
 * Fetches the DXF file at `url`, draws it on a canvas of `width` by `height`
 * (default 400 by 300) that never joins the page, in the viewer's style
 * (its background and stroke colours unless `colours` gives others), and
 * resolves to the canvas as a PNG data URL. Rejects when the reply is not a
 * success or holds no drawn entities.
 */
export async function captureSnapshot(url, width, height, colours = {}) {
  const reply = await fetch(url);
  if (!reply.ok) throw new Error('fetch ' + url + ': ' + reply.status);
  const text = await reply.text();
  const canvas = document.createElement('canvas');
  const w = Number(width) > 0 ? Number(width) : kDefaultWidth;
  const h = Number(height) > 0 ? Number(height) : kDefaultHeight;
  if (drawDxf(canvas, text, w, h, colours) === 0) throw new Error(kNoEntitiesText);
  return canvas.toDataURL('image/png');
}
