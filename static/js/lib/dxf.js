// The text form of a DXF drawing as plain data: a parser of the ENTITIES
// section, the bounds of what is drawn, the fit of those bounds into a
// drawing area, and the views (zoom and pan) of the interactive viewer. Pure functions with no DOM: the DXF viewer draws with them,
// and node imports them for tests.
//
// Invariants:
//  1. parseDxf never throws: text that is not a drawing (empty, garbage, cut
//     off anywhere) gives the entities read so far, often none.
//  2. Entities come in file order, including types that are not drawn.
//  3. dxfBounds always returns finite numbers with minX <= maxX and
//     minY <= maxY; an axis with no value spans 0 to 1.
//
// Only the ENTITIES section is read; layers, colours, Z coordinates,
// extrusions, polyline flags and bulges are ignored, so closed polylines are
// drawn open and bulged segments straight. Block references are not expanded.

// The entity types that count as drawn.
export const DRAWN_TYPES = new Set(['LINE', 'CIRCLE', 'ARC', 'LWPOLYLINE', 'POLYLINE']);

// Data extents below this are widened to it, so a drawing of one point or of
// a straight horizontal or vertical line still has a finite scale.
const kMinDataExtent = 0.000001;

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

// Sets the field that `code` names on entity `e`; other codes are ignored.
function applyGroupCode(e, code, value) {
  const n = parseFloat(value);
  switch (code) {
    case '10':
      e.x1 = n;
      if (e.type === 'LWPOLYLINE') e.points.push({ x: n, y: undefined });
      break;
    case '20':
      e.y1 = n;
      if (e.type === 'LWPOLYLINE' && e.points.length > 0) e.points[e.points.length - 1].y = n;
      break;
    case '11': e.x2 = n; break;
    case '21': e.y2 = n; break;
    case '40': e.radius = n; break;
    case '50': e.startAngle = n; break;
    case '51': e.endAngle = n; break;
    default: break;
  }
}

/**
 * Parses DXF text into the entities of its ENTITIES section, in file order,
 * including those of types that are not drawn. Lines (ended by CR LF, CR or
 * LF) are read in pairs of group code and value, each trimmed; a last line
 * without a partner is ignored. Group codes are compared as text, numbers
 * read as decimals (NaN when they are not). Each entity is
 * { type, points: [{x, y}], x1, y1, x2, y2, radius, startAngle, endAngle },
 * the numbers undefined until set; a POLYLINE's points are those of the
 * VERTEX entities that follow it up to SEQEND.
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
    if (current) applyGroupCode(current, code, value);
  }
  if (current) entities.push(current);
  collectPolylineVertices(entities);
  return entities;
}

/**
 * The smallest box holding every drawn coordinate: both ends of a LINE, the
 * whole circle of a CIRCLE or ARC, every point of a polyline. Missing and
 * non-numeric values are left out; an axis with no value spans 0 to 1.
 * Returns { minX, minY, maxX, maxY }.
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

/**
 * Fits `bounds` into a `width` by `height` area with `margin` on every side,
 * with one scale for both axes so that the drawing keeps its proportions.
 * The drawing's y grows upwards and the area's downwards; its lower left
 * corner lands `margin` from the area's left and bottom edges, and spare
 * room stays at the right or at the top. Returns { scale, toX, toY }, the
 * last two mapping drawing coordinates to area coordinates.
 */
export function fitView(bounds, width, height, margin) {
  const { minX, minY, maxX, maxY } = bounds;
  const dataW = Math.max(maxX - minX, kMinDataExtent);
  const dataH = Math.max(maxY - minY, kMinDataExtent);
  const scale = Math.min((width - 2 * margin) / dataW, (height - 2 * margin) / dataH);
  return {
    scale,
    toX: (x) => margin + (x - minX) * scale,
    toY: (y) => height - margin - (y - minY) * scale,
  };
}

// A view of a drawing in an area: `scale` area units per drawing unit and
// the area point (ox, oy) where the drawing's origin lands, y growing
// upwards in the drawing and downwards in the area. Views are values: the
// functions below return new ones.

/**
 * The view that fits `bounds` into a `width` by `height` area with `margin`
 * on every side, keeping the drawing's proportions and centring it in the
 * spare room.
 */
export function fittedView(bounds, width, height, margin) {
  const { minX, minY, maxX, maxY } = bounds;
  const dataW = Math.max(maxX - minX, kMinDataExtent);
  const dataH = Math.max(maxY - minY, kMinDataExtent);
  const scale = Math.max(Math.min((width - 2 * margin) / dataW, (height - 2 * margin) / dataH), kMinDataExtent);
  const midX = (minX + maxX) / 2;
  const midY = (minY + maxY) / 2;
  return { scale, ox: width / 2 - midX * scale, oy: height / 2 + midY * scale };
}

/** `view` scaled by `factor` about the area point (px, py), which stays put. */
export function zoomView(view, factor, px, py) {
  return {
    scale: view.scale * factor,
    ox: px - (px - view.ox) * factor,
    oy: py - (py - view.oy) * factor,
  };
}

/** `view` moved by (dx, dy) area units. */
export function panView(view, dx, dy) {
  return { scale: view.scale, ox: view.ox + dx, oy: view.oy + dy };
}

/** The maps of drawing coordinates to area coordinates under `view`. */
export function viewMapping(view) {
  return {
    scale: view.scale,
    toX: (x) => view.ox + x * view.scale,
    toY: (y) => view.oy - y * view.scale,
  };
}

/** The number of entities whose type is drawn. */
export function countDrawn(entities) {
  return entities.filter((e) => DRAWN_TYPES.has(e.type)).length;
}
