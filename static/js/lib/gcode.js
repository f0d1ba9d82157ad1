// The toolpath of a G-code program as plain data: the moves a machine makes,
// as polylines by kind (rapid or cutting), their bounding box and lengths.
// Pure functions with no DOM: the 3D viewer draws with them, and node
// imports them for tests.
//
// What is read (everything else is skipped, never an error):
//  - G0 (rapid), G1 (cut), G2/G3 (clockwise / counter-clockwise arcs in the
//    XY plane, centre by I/J offsets from the start or by R radius, a
//    negative R asking for the arc longer than half a turn; Z changing along
//    an arc makes a helix). The motion mode is modal: a line with only
//    coordinates repeats the last of G0 to G3. Coordinates before any motion
//    mode move nothing.
//  - G90/G91 absolute/relative coordinates, G90.1/G91.1 absolute/relative
//    arc centres, G20/G21 inches/millimetres. Every output number is in mm.
//  - Comments in parentheses and after ";", line numbers (N..), block
//    delete "/", "%" tape marks, and words without a number are ignored.
//  - G17 is the only arc plane: after G18 or G19 an arc is drawn as the
//    straight move to its end point. Lines holding G4, G10, G28, G30, G53 or
//    G92 carry coordinates that are not a move of the path and are skipped.
//
// Invariants:
//  1. parseGcode never throws and never yields NaN: a word whose number
//     cannot be read is ignored.
//  2. Every path has at least two points; consecutive moves of one kind
//     that continue each other share one path.
//  3. `bounds` holds the cutting moves (the part), or every move when there
//     is no cut; it is null when the program moves nowhere.

// The file extensions (lower case, without the dot) of G-code programs.
export const GCODE_EXTENSIONS = new Set(['nc', 'gcode', 'tap', 'ngc', 'cnc']);

/** Whether `ext` (a file extension, any case) names a G-code program. */
export function isGcodeFormat(ext) {
  return GCODE_EXTENSIONS.has(String(ext).toLowerCase());
}

const kInch = 25.4;
// Arcs are drawn as chords of at most this angle (radians): 2.5°, finer
// than a screen shows for any arc that fits on it.
const kArcStep = Math.PI / 72;
// Codes whose axis words are data (dwell, offsets, homing, machine
// coordinates), not a move along the path.
const kNonMotionWithAxes = new Set([4, 10, 28, 30, 53, 92]);

const WORD = /([A-Z])\s*([-+]?(?:\d+\.?\d*|\.\d+))/g;

// The text of a line without its comments, in upper case.
function stripComments(line) {
  return line.replace(/\([^)]*\)?/g, ' ').replace(/;.*$/, '').toUpperCase();
}

// The words of one line: G codes as a list, every other letter's last
// value by letter.
function readWords(line) {
  const gs = [];
  const values = {};
  for (const [, letter, digits] of stripComments(line).matchAll(WORD)) {
    const n = Number(digits);
    if (!Number.isFinite(n)) continue;
    if (letter === 'G') gs.push(n);
    else values[letter] = n;
  }
  return { gs, values };
}

function emptyBox() {
  return { min: { x: Infinity, y: Infinity, z: Infinity }, max: { x: -Infinity, y: -Infinity, z: -Infinity } };
}

function grow(box, x, y, z) {
  if (x < box.min.x) box.min.x = x;
  if (y < box.min.y) box.min.y = y;
  if (z < box.min.z) box.min.z = z;
  if (x > box.max.x) box.max.x = x;
  if (y > box.max.y) box.max.y = y;
  if (z > box.max.z) box.max.z = z;
}

const isEmpty = (box) => box.min.x > box.max.x;

// The sweep (radians, positive counter-clockwise) from angle a0 to a1 going
// the way `clockwise` says; equal angles make a full turn.
function sweepOf(a0, a1, clockwise) {
  let sweep = a1 - a0;
  if (clockwise) {
    while (sweep >= 0) sweep -= 2 * Math.PI;
  } else {
    while (sweep <= 0) sweep += 2 * Math.PI;
  }
  return sweep;
}

// The centre of the arc of radius `r` from (x0, y0) to (x1, y1): of the two
// circles through both points, the one that makes the arc shorter than half
// a turn for r > 0 and longer for r < 0, in the arc's direction. Null when
// the points coincide (a radius cannot place a full circle).
function centreFromRadius(x0, y0, x1, y1, r, clockwise) {
  const dx = x1 - x0;
  const dy = y1 - y0;
  const d = Math.hypot(dx, dy);
  if (d === 0) return null;
  const h = Math.sqrt(Math.max(r * r - (d * d) / 4, 0));
  // Left of the chord for a short counter-clockwise arc; each of clockwise
  // and a negative radius flips the side.
  const side = (clockwise ? -1 : 1) * (r < 0 ? -1 : 1);
  return { cx: x0 + dx / 2 - (side * h * dy) / d, cy: y0 + dy / 2 + (side * h * dx) / d };
}

// Builds the toolpath while the program is read: one open path at a time.
class PathBuilder {
  constructor() {
    this.paths = [];
    this.open = null;
    this.length = { cut: 0, rapid: 0 };
    this.cutBox = emptyBox();
    this.allBox = emptyBox();
  }

  // One straight piece from `from` to `to` ([x, y, z]) of the given kind.
  // Non-moves in between leave the open path as it is: only a change of
  // kind starts a new one (invariant 2).
  piece(kind, from, to) {
    if (!this.open || this.open.kind !== kind) {
      this.open = { kind, points: [from[0], from[1], from[2]] };
      this.paths.push(this.open);
      this.note(kind, from);
    }
    this.open.points.push(to[0], to[1], to[2]);
    this.note(kind, to);
  }

  note(kind, [x, y, z]) {
    grow(this.allBox, x, y, z);
    if (kind === 'cut') grow(this.cutBox, x, y, z);
  }

  // The toolpath so far (invariant 3 picks the box).
  result() {
    const box = isEmpty(this.cutBox) ? this.allBox : this.cutBox;
    return { paths: this.paths, bounds: isEmpty(box) ? null : box, length: this.length };
  }
}

// The parser's modal state, and the moves it turns words into.
class Machine {
  constructor() {
    this.pos = [0, 0, 0];
    this.motion = null; // 0, 1, 2 or 3 once a motion mode is set
    this.relative = false;
    this.relativeCentres = true;
    this.scale = 1; // mm per program unit
    this.xyPlane = true;
    this.out = new PathBuilder();
  }

  // Applies the modal G codes of one line; returns whether its axis words
  // are a move.
  applyModes(gs) {
    let moves = true;
    for (const g of gs) {
      if (g === 0 || g === 1 || g === 2 || g === 3) this.motion = g;
      else if (g === 90) this.relative = false;
      else if (g === 91) this.relative = true;
      else if (g === 90.1) this.relativeCentres = false;
      else if (g === 91.1) this.relativeCentres = true;
      else if (g === 20) this.scale = kInch;
      else if (g === 21) this.scale = 1;
      else if (g === 17) this.xyPlane = true;
      else if (g === 18 || g === 19) this.xyPlane = false;
      else if (g === 80) this.motion = null; // canned cycles off
      else if (kNonMotionWithAxes.has(g)) moves = false;
    }
    return moves;
  }

  // The end point the axis words name, in mm.
  target(values) {
    const axis = (letter, i) => {
      if (values[letter] === undefined) return this.pos[i];
      const v = values[letter] * this.scale;
      return this.relative ? this.pos[i] + v : v;
    };
    return [axis('X', 0), axis('Y', 1), axis('Z', 2)];
  }

  line(text) {
    const { gs, values } = readWords(text);
    const moves = this.applyModes(gs);
    if (!moves || this.motion === null) return;
    const isArc = this.motion >= 2;
    const hasAxis = values.X !== undefined || values.Y !== undefined || values.Z !== undefined;
    // A full circle may name only its centre: it ends where it starts.
    const hasCentre = values.I !== undefined || values.J !== undefined;
    if (!hasAxis && !(isArc && hasCentre)) return;
    const to = this.target(values);
    if (isArc && this.xyPlane) this.arc(to, values);
    else this.straight(this.motion === 0 ? 'rapid' : 'cut', to);
    this.pos = to;
  }

  straight(kind, to) {
    const from = this.pos;
    const len = Math.hypot(to[0] - from[0], to[1] - from[1], to[2] - from[2]);
    if (len === 0) return;
    this.out.length[kind] += len;
    this.out.piece(kind, from, to);
  }

  arc(to, values) {
    const [x0, y0, z0] = this.pos;
    const clockwise = this.motion === 2;
    let centre;
    if (values.R !== undefined) {
      centre = centreFromRadius(x0, y0, to[0], to[1], values.R * this.scale, clockwise);
    } else {
      const i = (values.I ?? 0) * this.scale;
      const j = (values.J ?? 0) * this.scale;
      centre = this.relativeCentres ? { cx: x0 + i, cy: y0 + j } : { cx: i, cy: j };
    }
    const r = centre && Math.hypot(x0 - centre.cx, y0 - centre.cy);
    if (!r) {
      this.straight('cut', to);
      return;
    }
    const { cx, cy } = centre;
    const a0 = Math.atan2(y0 - cy, x0 - cx);
    const sweep = sweepOf(a0, Math.atan2(to[1] - cy, to[0] - cx), clockwise);
    // The end radius may differ a little from the start's (rounding in the
    // program): the radius is blended along the arc so it ends where asked.
    const r1 = Math.hypot(to[0] - cx, to[1] - cy);
    const steps = Math.max(2, Math.ceil(Math.abs(sweep) / kArcStep));
    let prev = this.pos;
    for (let k = 1; k <= steps; k++) {
      const t = k / steps;
      const a = a0 + sweep * t;
      const rt = r + (r1 - r) * t;
      const p = k === steps ? to : [cx + rt * Math.cos(a), cy + rt * Math.sin(a), z0 + (to[2] - z0) * t];
      this.out.piece('cut', prev, p);
      prev = p;
    }
    this.out.length.cut += Math.hypot(Math.abs(sweep) * (r + r1) / 2, to[2] - z0);
    this.growArcExtremes(cx, cy, r, a0, sweep, z0);
  }

  // The chords cut inside the circle: the arc's own extremes (where it
  // crosses the axes through its centre) enter the box exactly.
  growArcExtremes(cx, cy, r, a0, sweep, z) {
    for (let q = Math.ceil(Math.min(a0, a0 + sweep) / (Math.PI / 2)); q * (Math.PI / 2) <= Math.max(a0, a0 + sweep); q++) {
      const a = q * (Math.PI / 2);
      this.out.note('cut', [cx + r * Math.cos(a), cy + r * Math.sin(a), z]);
    }
  }
}

/**
 * Reads a G-code program. Returns { paths, bounds, length }: `paths` lists
 * polylines { kind: 'rapid' | 'cut', points: [x, y, z, x, y, z, ...] } in
 * program order; `bounds` is { min: {x, y, z}, max: {x, y, z} } of the
 * cutting moves (of every move when nothing cuts), or null when nothing
 * moves; `length` is { cut, rapid }, the path lengths. All in mm.
 */
export function parseGcode(text) {
  const machine = new Machine();
  for (const raw of String(text).split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('/') || line.startsWith('%')) continue;
    machine.line(line);
  }
  return machine.out.result();
}

/** The size of `bounds` ({x, y, z}), or zeros for null. */
export function boundsSize(bounds) {
  if (!bounds) return { x: 0, y: 0, z: 0 };
  return { x: bounds.max.x - bounds.min.x, y: bounds.max.y - bounds.min.y, z: bounds.max.z - bounds.min.z };
}

/** "123.4" for a length in mm: one decimal, no "-0.0". */
export function formatMm(n) {
  const s = (Math.round(n * 10) / 10).toFixed(1);
  return s === '-0.0' ? '0.0' : s;
}

/**
 * The caption of a toolpath: "Cutting 123.4 mm · rapid 56.7 mm · box
 * 40.0 × 20.0 × 5.0 mm" (X × Y × Z).
 */
export function toolpathCaption({ bounds, length }) {
  const size = boundsSize(bounds);
  return (
    `Cutting ${formatMm(length.cut)} mm · rapid ${formatMm(length.rapid)} mm · ` +
    `box ${formatMm(size.x)} × ${formatMm(size.y)} × ${formatMm(size.z)} mm`
  );
}
