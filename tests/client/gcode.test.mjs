// The G-code reader without a browser: moves by kind, arcs, modes, units,
// comments, the bounding box of the part and the path lengths.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { parseGcode, toolpathCaption } from '../../static/js/lib/gcode.js';

const close = (got, want, what) => assert.ok(Math.abs(got - want) < 1e-6, `${what}: ${got} is not ${want}`);

function assertBox(got, want, what) {
  if (want === null) {
    assert.equal(got, null, what);
    return;
  }
  for (const end of ['min', 'max']) {
    for (const axis of ['x', 'y', 'z']) close(got[end][axis], want[end][axis], `${what} ${end}.${axis}`);
  }
}

const box = ([x0, y0, z0], [x1, y1, z1]) => ({ min: { x: x0, y: y0, z: z0 }, max: { x: x1, y: y1, z: z1 } });

// The points of every path of a kind, as [x, y, z] triples.
const pointsOf = (result, kind) =>
  result.paths.filter((p) => p.kind === kind).flatMap((p) => {
    const out = [];
    for (let i = 0; i < p.points.length; i += 3) out.push(p.points.slice(i, i + 3));
    return out;
  });

describe('parseGcode', () => {
  const q = Math.PI / 2;
  const cases = [
    {
      name: 'G0 to the start, then a modal G1 square: cuts hold the box, rapids do not',
      text: 'G21 G90\nG0 Z5\nG0 X10 Y10\nG1 Z-1 F100\nX30\nY20\nX10\nY10\nG0 Z5\nM30',
      box: box([10, 10, -1], [30, 20, 5]),
      cut: 6 + 20 + 10 + 20 + 10, rapid: 5 + Math.hypot(10, 10) + 6,
      kinds: ['rapid', 'cut', 'rapid'],
    },
    {
      name: 'G2 quarter by I/J: the arc itself, not its chord, bounds the part',
      text: 'G0 X0 Y10\nG2 X10 Y0 I0 J-10',
      box: box([0, 0, 0], [10, 10, 0]), cut: 10 * q, rapid: 10,
    },
    {
      name: 'G3 half circle by I: its top point enters the box exactly',
      text: 'G0 X10 Y0\nG3 X-10 Y0 I-10 J0',
      box: box([-10, 0, 0], [10, 10, 0]), cut: 10 * Math.PI, rapid: 10,
    },
    {
      name: 'the same quarter by a positive R',
      text: 'G0 X0 Y10\nG2 X10 Y0 R10',
      box: box([0, 0, 0], [10, 10, 0]), cut: 10 * q, rapid: 10,
    },
    {
      name: 'a negative R takes the three-quarter arc',
      text: 'G0 X0 Y10\nG2 X10 Y0 R-10',
      box: box([0, 0, 0], [20, 20, 0]), cut: 30 * q, rapid: 10,
    },
    {
      name: 'a full circle names only its centre',
      text: 'G0 X5 Y0\nG2 I-5 J0',
      box: box([-5, -5, 0], [5, 5, 0]), cut: 10 * Math.PI, rapid: 5,
    },
    {
      name: 'a helix climbs along its arc',
      text: 'G0 X5\nG3 Z-4 I-5',
      box: box([-5, -5, -4], [5, 5, 0]), cut: Math.hypot(10 * Math.PI, 4), rapid: 5,
    },
    {
      name: 'G91 adds to the position; G90 goes back to absolute',
      text: 'G91\nG1 X5 Y5\nX5\nG90\nX0',
      box: box([0, 0, 0], [10, 5, 0]), cut: Math.hypot(5, 5) + 5 + 10, rapid: 0,
    },
    {
      name: 'G20 inches turn into mm, arc centres and radii too',
      text: 'G20\nG1 X1\nG3 X-1 Y0 I-1 J0',
      box: box([-25.4, 0, 0], [25.4, 25.4, 0]), cut: 25.4 + 25.4 * Math.PI, rapid: 0,
    },
    {
      name: 'comments, line numbers, block delete and tape marks move nothing',
      text: '%\nN10 G0 X1 (G1 X100 Y100)\nN20 G1 Y1 ; X200\n(whole line X300)\n/G1 X400\nn30 g1 x2 (unclosed X500\n%',
      box: box([1, 0, 0], [2, 1, 0]), cut: 2, rapid: 1,
    },
    {
      name: 'axes before any motion mode, and on G92, G28 and G4 lines, move nothing',
      text: 'X50 Y50\nG92 X0 Y0\nG28 X0\nG1 X3\nG4 P1\nG28 Z9\nY4',
      box: box([0, 0, 0], [3, 4, 0]), cut: 7, rapid: 0,
    },
    {
      name: 'only rapids: the box holds them',
      text: 'G0 X4 Y2\nZ3',
      box: box([0, 0, 0], [4, 2, 3]), cut: 0, rapid: Math.hypot(4, 2) + 3,
    },
    {
      name: 'nothing that moves: no box, no paths',
      text: 'G21\nM3 S1000\n(just a comment)\nG1 Xabc\n\u0000\u00ff garbage',
      box: null, cut: 0, rapid: 0, kinds: [],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const got = parseGcode(c.text);
      assertBox(got.bounds, c.box, c.name);
      close(got.length.cut, c.cut, `${c.name}: cut length`);
      close(got.length.rapid, c.rapid, `${c.name}: rapid length`);
      if (c.kinds) assert.deepEqual(got.paths.map((p) => p.kind), c.kinds, c.name);
      for (const p of got.paths) {
        assert.ok(p.points.length >= 6, `${c.name}: a path of one point`);
        assert.ok(p.points.every(Number.isFinite), `${c.name}: a coordinate that is not a number`);
      }
    });
  }

  test('arcs turn the way their code says and end exactly where asked', () => {
    // From (10, 0) around the origin to (0, -10): clockwise is the short
    // quarter below the X axis, counter-clockwise the long way over the top.
    const cw = pointsOf(parseGcode('G0 X10\nG2 X0 Y-10 I-10'), 'cut');
    const ccw = pointsOf(parseGcode('G0 X10\nG3 X0 Y-10 I-10'), 'cut');
    assert.ok(cw.every(([, y]) => y <= 1e-9), 'clockwise arc goes above the X axis');
    assert.ok(ccw.some(([, y]) => y > 9.9), 'counter-clockwise arc does not pass the top');
    for (const points of [cw, ccw]) {
      assert.deepEqual(points.at(-1), [0, -10, 0]);
      for (const [x, y] of points) close(Math.hypot(x, y), 10, 'point off the circle');
    }
    // Finely segmented: no chord longer than 2.5 degrees of arc.
    for (let i = 1; i < ccw.length; i++) {
      assert.ok(Math.hypot(ccw[i][0] - ccw[i - 1][0], ccw[i][1] - ccw[i - 1][1]) < 10 * (Math.PI / 72) + 1e-9);
    }
  });

  test('CR LF and LF programs read the same', () => {
    const text = 'G0 X1\nG1 Y2\nG2 X3 Y0 R2\n';
    assert.deepEqual(parseGcode(text.replace(/\n/g, '\r\n')), parseGcode(text));
  });
});

describe('toolpathCaption', () => {
  test('gives both lengths and the box in mm with one decimal', () => {
    const got = toolpathCaption(parseGcode('G0 X10 Y10\nG1 X50\nY30\nZ-5'));
    assert.equal(got, 'Cutting 65.0 mm · rapid 14.1 mm · box 40.0 × 20.0 × 5.0 mm');
    assert.equal(toolpathCaption(parseGcode('')), 'Cutting 0.0 mm · rapid 0.0 mm · box 0.0 × 0.0 × 0.0 mm');
  });
});

// Constructs of real programs (LinuxCNC's examples use all of them): each
// draws, with the extent of the part it cuts.
describe('parseGcode on programs with parameters, subroutines and loops', () => {
  const cases = [
    ['parameters and expressions, named and numbered, with functions', '#1 = 10\n#<depth> = [#1 / 5]\nG0 X0 Y0\nG1 Z-#<depth> X[#1 * 2] Y[SIN[90] * 5]', box([0, 0, -2], [20, 5, 0])],
    ['a setting applies after its line', '#1 = 4\n#1 = 8 G1 X#1\nG1 Y#1', box([0, 0, 0], [4, 8, 0])],
    ['a subroutine draws where it is called, with its arguments', 'o100 sub\n  G1 X#1 Y#2\no100 endsub\nG0 X0 Y0\no100 call [10] [20]\no100 call [30] [5]\nM2', box([0, 0, 0], [30, 20, 0])],
    ['a named subroutine returns early', 'o<side> sub\nG1 X#1\no<side> return\nG1 Y99\no<side> endsub\no<side> call [6]', box([0, 0, 0], [6, 0, 0])],
    ['a call of a subroutine the file lacks is skipped', 'o<probe> call [1]\nG1 X1 Y1', box([0, 0, 0], [1, 1, 0])],
    ['a while loop', '#1 = 0\no101 while [#1 LT 5]\nG1 X[#1 * 10] Y[#1 MOD 2]\n#1 = [#1 + 1]\no101 endwhile', box([0, 0, 0], [40, 1, 0])],
    ['a do-while loop', '#1 = 0\no5 do\nG1 Y#1\n#1 = [#1 + 2]\no5 while [#1 LE 6]', box([0, 0, 0], [0, 6, 0])],
    ['a repeat of incremental moves', 'G91\no102 repeat [4]\nG1 X5\no102 endrepeat\nG90', box([0, 0, 0], [20, 0, 0])],
    ['if, elseif and else take one branch', '#1 = 3\no103 if [#1 GT 5]\nG1 X99\no103 elseif [#1 EQ 3 AND 1]\nG1 X7\no103 else\nG1 X98\no103 endif\nG1 Y2', box([0, 0, 0], [7, 2, 0])],
    ['break and continue', '#1 = 0\no7 while [1]\n#1 = [#1 + 1]\no8 if [#1 EQ 2]\no7 continue\no8 endif\nG1 X#1\no9 if [#1 GE 4]\no7 break\no9 endif\no7 endwhile', box([0, 0, 0], [4, 0, 0])],
    ['a loop that never ends is drawn as far as it got', 'o1 while [1]\nG1 X1\nG1 X0\no1 endwhile\nG1 Y50', box([0, 0, 0], [1, 0, 0])],
    ['inches, incremental moves and an arc by R together', 'G20 G91\nG1 X1\nG2 X1 Y-1 R1', box([0, -25.4, 0], [50.8, 0, 0])],
    ['comments of every style', 'G1 X1 (MSG, hello) Y2 ; X50\n(whole line G1 X300)\n;G1 X400\nG1 X3 (inline) Y4', box([0, 0, 0], [3, 4, 0])],
    ['lower case, blanks inside words and ATAN', 'g1 x 1 0 y[atan[1]/[1]]', box([0, 0, 0], [10, 45, 0])],
  ];
  for (const [name, text, want] of cases) {
    test(name, () => {
      const result = parseGcode(text);
      assert.ok(result.paths.length > 0, `${name}: nothing drawn`);
      assertBox(result.bounds, want, name);
    });
  }
});
