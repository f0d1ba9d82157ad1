// DXF drawing viewer: reads the text form of a DXF file with a small parser
// of its own and draws its lines, circles, arcs and polylines on a 2D canvas.
//
// Only the ENTITIES section is read; layers, colours, Z coordinates,
// extrusions, polyline flags and bulges are ignored, so closed polylines are
// drawn open and bulged segments straight. Block references are not expanded.
//
// initViewerDxf is published on the page's global object so that the main
// script can look it up at the moment of use.

const kBackground = '#f4f5f7';
const kStroke = '#2563eb';
const kStrokeWidth = 1.5;
const kMargin = 20;
const kDefaultWidth = 400;
const kDefaultHeight = 300;
const kMinDataExtent = 0.000001;
const kNoEntitiesText = 'No supported entities found in this DXF file.';

// The entity types that count as drawn.
const kDrawnTypes = new Set(['LINE', 'CIRCLE', 'ARC', 'LWPOLYLINE', 'POLYLINE']);

function newEntity(type) {
  return {
    type,
    points: [],
    x1: undefined,
    y1: undefined,
    x2: undefined,
    y2: undefined,
    radius: undefined,
    startAngle: undefined,
    endAngle: undefined,
  };
}

// Attaches to every POLYLINE the points of the VERTEX entities that follow
// it, which stay in the list as entities of their own.
function collectPolylineVertices(entities) {
  let polyline = null;
  for (const e of entities) {
    if (e.type === 'VERTEX') {
      if (polyline) polyline.points.push({ x: e.x1, y: e.y1 });
    } else {
      polyline = e.type === 'POLYLINE' ? e : null;
    }
  }
}

/**
 * Parses DXF text into the entities of its ENTITIES section, in file order,
 * including those of types that are not drawn. Lines are read in pairs of
 * group code and value; group codes are compared as text.
 */
export function parseDxf(text) {
  const lines = String(text).split(/\r\n|\r|\n/);
  const entities = [];
  let inEntities = false;
  let current = null;

  for (let i = 0; i + 1 < lines.length; i += 2) {
    const code = lines[i].trim();
    const value = lines[i + 1].trim();

    if (code === '2' && value === 'ENTITIES') {
      inEntities = true;
      continue;
    }
    if (code === '0' && value === 'ENDSEC') {
      // The open entity stays current and is added when the next one starts
      // or at the end.
      inEntities = false;
      continue;
    }
    if (!inEntities) continue;
    if (code === '0') {
      if (current) entities.push(current);
      current = value === 'SEQEND' ? null : newEntity(value);
      continue;
    }
    if (!current) continue;

    const n = parseFloat(value);
    switch (code) {
      case '10':
        current.x1 = n;
        if (current.type === 'LWPOLYLINE') current.points.push({ x: n, y: undefined });
        break;
      case '20':
        current.y1 = n;
        if (current.type === 'LWPOLYLINE' && current.points.length > 0) {
          current.points[current.points.length - 1].y = n;
        }
        break;
      case '11': current.x2 = n; break;
      case '21': current.y2 = n; break;
      case '40': current.radius = n; break;
      case '50': current.startAngle = n; break;
      case '51': current.endAngle = n; break;
      default: break;
    }
  }
  if (current) entities.push(current);
  collectPolylineVertices(entities);
  return entities;
}

/**
 * The smallest box holding every drawn coordinate: both ends of a LINE, the
 * whole circle of a CIRCLE or ARC, every point of a polyline. Missing and
 * non-numeric values are left out; an axis with no value spans 0 to 1.
 */
export function dxfBounds(entities) {
  // Running extremes rather than lists: a large drawing holds more values
  // than Math.min(...list) can take as arguments.
  const xs = { min: Infinity, max: -Infinity };
  const ys = { min: Infinity, max: -Infinity };
  const add = (axis, v) => {
    if (typeof v !== 'number' || !Number.isFinite(v)) return;
    if (v < axis.min) axis.min = v;
    if (v > axis.max) axis.max = v;
  };
  for (const e of entities) {
    switch (e.type) {
      case 'LINE':
        add(xs, e.x1); add(ys, e.y1); add(xs, e.x2); add(ys, e.y2);
        break;
      case 'CIRCLE':
      case 'ARC':
        add(xs, e.x1 - e.radius); add(xs, e.x1 + e.radius);
        add(ys, e.y1 - e.radius); add(ys, e.y1 + e.radius);
        break;
      case 'LWPOLYLINE':
      case 'POLYLINE':
        for (const p of e.points) { add(xs, p.x); add(ys, p.y); }
        break;
      default:
        break;
    }
  }
  const span = (axis) => (axis.min <= axis.max ? [axis.min, axis.max] : [0, 1]);
  const [minX, maxX] = span(xs);
  const [minY, maxY] = span(ys);
  return { minX, minY, maxX, maxY };
}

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
  const entities = parseDxf(text);
  const { minX, minY, maxX, maxY } = dxfBounds(entities);

  const width = canvas.clientWidth || kDefaultWidth;
  const height = canvas.clientHeight || kDefaultHeight;
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = kBackground;
  ctx.fillRect(0, 0, width, height);

  const dataW = Math.max(maxX - minX, kMinDataExtent);
  const dataH = Math.max(maxY - minY, kMinDataExtent);
  const scale = Math.min((width - 2 * kMargin) / dataW, (height - 2 * kMargin) / dataH);
  const toX = (x) => kMargin + (x - minX) * scale;
  const toY = (y) => height - kMargin - (y - minY) * scale;

  ctx.strokeStyle = kStroke;
  ctx.lineWidth = kStrokeWidth;
  let count = 0;
  for (const e of entities) {
    if (kDrawnTypes.has(e.type)) count += 1;
    ctx.beginPath();
    if (traceEntity(ctx, e, toX, toY, scale)) ctx.stroke();
  }
  return count;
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

globalThis.initViewerDxf = initViewerDxf;
