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
//  - Parameters and expressions as LinuxCNC reads them: "#1 = 5",
//    "#<depth> = [#1 * 2]", a word's value as a number, a parameter or a
//    bracketed expression (+ - * / MOD **, EQ NE GT GE LT LE AND OR XOR,
//    SIN COS TAN ASIN ACOS ATAN[y]/[x] in degrees, SQRT ABS ROUND FIX FUP
//    EXP LN); an unset parameter is 0. Settings on a line apply after it.
//  - O-words: "sub"/"endsub" define a subroutine, drawn where it is called
//    ("call" with [args] as #1, #2, ...; "return"), and "if"/"elseif"/
//    "else"/"endif", "while"/"endwhile", "do"/"while", "repeat"/
//    "endrepeat", "break" and "continue" are followed. A call of a
//    subroutine the file does not define is skipped; a program that runs
//    kMaxSteps lines more than it has is drawn as far as it got.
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

// Lines executed at most, loops and calls included, beyond each line once.
const kMaxSteps = 200000;
const kDeg = Math.PI / 180;

// The text of a line without its comments, in upper case, without blanks
// (G-code ignores them, inside numbers and names too).
function stripComments(line) {
  return line.replace(/\([^)]*\)?/g, ' ').replace(/;.*$/, '').replace(/\s+/g, '').toUpperCase();
}

const FUNCTIONS = {
  SIN: (a) => Math.sin(a * kDeg),
  COS: (a) => Math.cos(a * kDeg),
  TAN: (a) => Math.tan(a * kDeg),
  ASIN: (a) => Math.asin(a) / kDeg,
  ACOS: (a) => Math.acos(a) / kDeg,
  SQRT: Math.sqrt,
  ABS: Math.abs,
  ROUND: Math.round,
  FIX: Math.floor,
  FUP: Math.ceil,
  EXP: Math.exp,
  LN: Math.log,
};
// Binary operators by precedence, lowest first.
const LEVELS = [
  ['AND', 'OR', 'XOR'],
  ['EQ', 'NE', 'GT', 'GE', 'LT', 'LE'],
  ['+', '-'],
  ['*', '/', 'MOD'],
  ['**'],
];
const OPS = {
  AND: (a, b) => (a && b ? 1 : 0),
  OR: (a, b) => (a || b ? 1 : 0),
  XOR: (a, b) => (!a !== !b ? 1 : 0),
  EQ: (a, b) => (a === b ? 1 : 0),
  NE: (a, b) => (a !== b ? 1 : 0),
  GT: (a, b) => (a > b ? 1 : 0),
  GE: (a, b) => (a >= b ? 1 : 0),
  LT: (a, b) => (a < b ? 1 : 0),
  LE: (a, b) => (a <= b ? 1 : 0),
  '+': (a, b) => a + b,
  '-': (a, b) => a - b,
  '*': (a, b) => a * b,
  '/': (a, b) => a / b,
  MOD: (a, b) => a - b * Math.floor(a / b),
  '**': (a, b) => a ** b,
};

// Reads one line's text (comments gone, see stripComments) at a cursor:
// numbers, parameters and expressions, against `params`. A part it cannot
// read throws ReadError, and the caller skips what is left of the line.
class ReadError extends Error {}

const NUMBER = /[-+]?(?:\d+\.?\d*|\.\d+)/y;

class Cursor {
  constructor(text, params) {
    this.text = text;
    this.at = 0;
    this.params = params;
  }

  done() {
    return this.at >= this.text.length;
  }

  peek() {
    return this.text[this.at];
  }

  take(token) {
    if (!this.text.startsWith(token, this.at)) return false;
    this.at += token.length;
    return true;
  }

  number() {
    NUMBER.lastIndex = this.at;
    const m = NUMBER.exec(this.text);
    if (!m) throw new ReadError();
    this.at += m[0].length;
    return Number(m[0]);
  }

  // A parameter's key after its "#": a number, a <name>, or a value.
  paramKey() {
    if (this.take('<')) {
      const end = this.text.indexOf('>', this.at);
      if (end < 0) throw new ReadError();
      const name = this.text.slice(this.at, end);
      this.at = end + 1;
      return '<' + name + '>';
    }
    return String(Math.round(this.value()));
  }

  // A word's value: a number, a parameter, an expression, or a function of
  // one, with any signs before it.
  value() {
    if (this.take('-')) return -this.value();
    if (this.take('+')) return this.value();
    if (this.take('[')) {
      const v = this.expression(0);
      if (!this.take(']')) throw new ReadError();
      return v;
    }
    if (this.take('#')) return this.params.get(this.paramKey()) ?? 0;
    const ch = this.peek();
    if ((ch >= '0' && ch <= '9') || ch === '.') return this.number();
    if (this.take('ATAN')) {
      const y = this.value();
      if (!this.take('/')) throw new ReadError();
      return Math.atan2(y, this.value()) / kDeg;
    }
    for (const [name, fn] of Object.entries(FUNCTIONS)) {
      if (this.text.startsWith(name + '[', this.at)) {
        this.at += name.length;
        return fn(this.value());
      }
    }
    return this.number();
  }

  expression(level) {
    if (level === LEVELS.length) return this.value();
    let left = this.expression(level + 1);
    for (;;) {
      const op = LEVELS[level].find((o) => this.text.startsWith(o, this.at) && (o !== '*' || !this.text.startsWith('**', this.at)));
      if (!op) return left;
      this.at += op.length;
      left = OPS[op](left, this.expression(level + 1));
    }
  }
}

// One line read: its G codes, every other letter's last value, the
// parameter settings it makes, and its O-word ({ name, keyword, args }) if
// it has one.
function readLine(text, params) {
  const gs = [];
  const values = {};
  const settings = [];
  let oword = null;
  const c = new Cursor(text, params);
  try {
    while (!c.done()) {
      const ch = c.peek();
      if (ch === '#') {
        c.at++;
        const key = c.paramKey();
        if (!c.take('=')) throw new ReadError();
        settings.push([key, c.value()]);
      } else if (ch === 'O' && !oword) {
        c.at++;
        const name = c.peek() === '<' ? c.paramKey() : String(c.number());
        const m = /^(ENDSUB|SUB|CALL|ENDWHILE|WHILE|DO|ENDREPEAT|REPEAT|ENDIF|ELSEIF|ELSE|IF|BREAK|CONTINUE|RETURN)/.exec(c.text.slice(c.at));
        if (!m) throw new ReadError();
        c.at += m[1].length;
        const args = [];
        while (c.peek() === '[') args.push(c.value());
        oword = { name, keyword: m[1], args };
        break; // the rest of an O-word line is no motion
      } else if (/[A-Z]/.test(ch)) {
        c.at++;
        const n = c.value();
        if (!Number.isFinite(n)) continue;
        if (ch === 'G') gs.push(Math.round(n * 10) / 10);
        else values[ch] = n;
      } else {
        c.at++; // a stray character
      }
    }
  } catch (err) {
    if (!(err instanceof ReadError)) throw err;
  }
  return { gs, values, settings, oword };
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

  // Runs one line's words (readLine's gs and values).
  line({ gs, values }) {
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
  const lines = [];
  for (const raw of String(text).split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('/') || line.startsWith('%')) continue;
    const clean = stripComments(line);
    if (clean !== '') lines.push(clean);
  }
  const machine = new Machine();
  new Program(lines, machine).run();
  return machine.out.result();
}

// The O-word lines of a program by name, to find where a block ends.
class Program {
  constructor(lines, machine) {
    this.lines = lines;
    this.machine = machine;
    this.params = new Map();
    this.steps = 0;
    this.budget = kMaxSteps + lines.length;
    this.owords = lines.map((l) => (l.startsWith('O') ? readLine(l, new Map()).oword : null));
    this.subs = new Map();
    for (let i = 0; i < lines.length; i++) {
      const o = this.owords[i];
      if (o && o.keyword === 'SUB') this.subs.set(o.name, i);
    }
  }

  run() {
    this.block(0, 0);
  }

  // The index of the first line from `from` on whose O-word has the name
  // and one of the keywords, or the program's end.
  find(from, name, keywords) {
    for (let i = from; i < this.lines.length; i++) {
      const o = this.owords[i];
      if (o && o.name === name && keywords.includes(o.keyword)) return i;
    }
    return this.lines.length;
  }

  // Runs lines from `at` until the end, an ENDSUB or RETURN (of a call at
  // depth > 0), or the step budget. Returns how it ended: 'end', 'return',
  // or { flow: 'BREAK' | 'CONTINUE', name }.
  block(at, depth) {
    const loops = []; // open loops: { name, start, kind, count }
    let pc = at;
    while (pc < this.lines.length) {
      if (++this.steps > this.budget) return 'end';
      const o = this.owords[pc];
      if (!o) {
        const words = readLine(this.lines[pc], this.params);
        this.machine.line(words);
        for (const [key, v] of words.settings) this.params.set(key, v);
        pc++;
        continue;
      }
      const cond = () => {
        const fresh = readLine(this.lines[pc], this.params).oword;
        return fresh && fresh.args.length > 0 && fresh.args[0] !== 0;
      };
      switch (o.keyword) {
        case 'SUB':
          pc = this.find(pc + 1, o.name, ['ENDSUB']) + 1;
          break;
        case 'ENDSUB':
        case 'RETURN':
          if (depth > 0) return 'return';
          pc++;
          break;
        case 'CALL': {
          const args = readLine(this.lines[pc], this.params).oword.args;
          const start = this.subs.get(o.name);
          if (start !== undefined && depth < 50) {
            const saved = new Map(this.params);
            args.forEach((v, k) => this.params.set(String(k + 1), v));
            this.block(start + 1, depth + 1);
            // Numbered parameters are the call's own; named ones set in it stay.
            for (let k = 1; k <= 30; k++) {
              if (saved.has(String(k))) this.params.set(String(k), saved.get(String(k)));
              else this.params.delete(String(k));
            }
          }
          pc++;
          break;
        }
        case 'IF':
        case 'ELSEIF': {
          if (o.keyword === 'ELSEIF' && loops.at(-1)?.taken === o.name) {
            pc = this.find(pc + 1, o.name, ['ENDIF']) + 1;
            loops.pop();
            break;
          }
          if (o.keyword === 'IF') loops.push({ name: o.name, kind: 'IF', taken: null });
          if (cond()) {
            loops.at(-1).taken = o.name;
            pc++;
          } else {
            pc = this.find(pc + 1, o.name, ['ELSEIF', 'ELSE', 'ENDIF']);
            if (this.owords[pc]?.keyword === 'ELSE') pc++;
            if (this.owords[pc]?.keyword === 'ENDIF') {
              loops.pop();
              pc++;
            }
          }
          break;
        }
        case 'ELSE':
          // Reached from a branch that ran: the rest of the IF is skipped.
          pc = this.find(pc + 1, o.name, ['ENDIF']) + 1;
          if (loops.at(-1)?.name === o.name) loops.pop();
          break;
        case 'ENDIF':
          if (loops.at(-1)?.name === o.name) loops.pop();
          pc++;
          break;
        case 'DO':
          loops.push({ name: o.name, kind: 'DO', start: pc });
          pc++;
          break;
        case 'WHILE': {
          const top = loops.at(-1);
          if (top && top.kind === 'DO' && top.name === o.name) {
            // The end of a DO loop.
            if (cond()) pc = top.start + 1;
            else {
              loops.pop();
              pc++;
            }
          } else if (cond()) {
            if (!(top && top.kind === 'WHILE' && top.start === pc)) loops.push({ name: o.name, kind: 'WHILE', start: pc });
            pc++;
          } else {
            if (top && top.kind === 'WHILE' && top.start === pc) loops.pop();
            pc = this.find(pc + 1, o.name, ['ENDWHILE']) + 1;
          }
          break;
        }
        case 'ENDWHILE': {
          const top = loops.at(-1);
          pc = top && top.kind === 'WHILE' && top.name === o.name ? top.start : pc + 1;
          break;
        }
        case 'REPEAT': {
          const top = loops.at(-1);
          if (!(top && top.kind === 'REPEAT' && top.start === pc)) {
            loops.push({ name: o.name, kind: 'REPEAT', start: pc, count: Math.round(readLine(this.lines[pc], this.params).oword.args[0] ?? 0) });
          }
          const loop = loops.at(-1);
          if (loop.count-- > 0) pc++;
          else {
            loops.pop();
            pc = this.find(pc + 1, o.name, ['ENDREPEAT']) + 1;
          }
          break;
        }
        case 'ENDREPEAT': {
          const top = loops.at(-1);
          pc = top && top.kind === 'REPEAT' && top.name === o.name ? top.start : pc + 1;
          break;
        }
        case 'BREAK':
        case 'CONTINUE': {
          while (loops.length > 0 && loops.at(-1).name !== o.name) loops.pop();
          const loop = loops.at(-1);
          if (!loop) {
            pc++;
            break;
          }
          if (o.keyword === 'CONTINUE' && loop.kind !== 'DO') {
            pc = loop.start;
            break;
          }
          loops.pop();
          const ends = { WHILE: ['ENDWHILE'], DO: ['WHILE'], REPEAT: ['ENDREPEAT'] }[loop.kind] || ['ENDIF'];
          pc = this.find(pc + 1, o.name, ends) + 1;
          break;
        }
        default:
          pc++;
      }
    }
    return 'end';
  }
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
