// DXF drawing viewer: draws a DXF drawing's lines, circles, arcs and
// polylines on a 2D canvas. Reading the text and the drawing's geometry
// live in lib/dxf.js; this module only draws.
//
// initViewerDxf and captureSnapshot (as captureViewerDxfSnapshot) are
// published on the page's global object so that the main script can look
// them up at the moment of use.

import { countDrawn, dxfBounds, fitView, parseDxf } from './lib/dxf.js';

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
function drawDxf(canvas, text, width, height) {
  const entities = parseDxf(text);
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = kBackground;
  ctx.fillRect(0, 0, width, height);

  const { scale, toX, toY } = fitView(dxfBounds(entities), width, height, kMargin);
  ctx.strokeStyle = kStroke;
  ctx.lineWidth = kStrokeWidth;
  for (const e of entities) {
    ctx.beginPath();
    if (traceEntity(ctx, e, toX, toY, scale)) ctx.stroke();
  }
  return countDrawn(entities);
}

/**
 * Appends a canvas to `container`, fetches the DXF file at `url` and draws
 * it. A reply is drawn whatever its status; when it holds no drawn entities
 * the container's content becomes a notice. A network failure leaves the
 * empty canvas.
 */
export async function initViewerDxf(container, url) {
  const canvas = document.createElement('canvas');
  container.appendChild(canvas);
  let text;
  try {
    const reply = await fetch(url);
    text = await reply.text();
  } catch {
    // Ignoring the failure on purpose: the empty canvas is the whole report.
    return;
  }
  if (renderDxf(canvas, text) === 0) container.textContent = kNoEntitiesText;
}

/**
 * Fetches the DXF file at `url`, draws it on a canvas of `width` by `height`
 * (default 400 by 300) that never joins the page, in the viewer's style, and
 * resolves to the canvas as a PNG data URL. Rejects when the reply is not a
 * success or holds no drawn entities.
 */
export async function captureSnapshot(url, width, height) {
  const reply = await fetch(url);
  if (!reply.ok) throw new Error('fetch ' + url + ': ' + reply.status);
  const text = await reply.text();
  const canvas = document.createElement('canvas');
  const w = Number(width) > 0 ? Number(width) : kDefaultWidth;
  const h = Number(height) > 0 ? Number(height) : kDefaultHeight;
  if (drawDxf(canvas, text, w, h) === 0) throw new Error(kNoEntitiesText);
  return canvas.toDataURL('image/png');
}

globalThis.initViewerDxf = initViewerDxf;
globalThis.captureViewerDxfSnapshot = captureSnapshot;
