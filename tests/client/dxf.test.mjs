// The DXF reader without a browser: parsing the ENTITIES section, bounds,
// the fit into a drawing area and the count of drawn entities.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  countDrawn, dxfBounds, fittedView, fitView, panView, parseDxf, viewMapping, zoomView,
} from '../../static/js/lib/dxf.js';

// A DXF file with a header section, the given pairs in its ENTITIES section
// and an objects section after it whose coordinates must touch nothing.
// `pad` right-aligns group codes as many writers do.
function dxf(pairs, { eol = '\n', pad = false } = {}) {
  const all = [
    ['0', 'SECTION'], ['2', 'HEADER'], ['9', '$ACADVER'], ['1', 'AC1015'],
    ['10', '99'], ['20', '99'], ['0', 'ENDSEC'],
    ['0', 'SECTION'], ['2', 'ENTITIES'], ...pairs, ['0', 'ENDSEC'],
    ['0', 'SECTION'], ['2', 'OBJECTS'], ['0', 'DICTIONARY'], ['10', '-500'], ['0', 'ENDSEC'],
    ['0', 'EOF'],
  ];
  return all.map(([c, v]) => `${pad ? c.padStart(3) : c}${eol}${v}`).join(eol) + eol;
}

// An entity record as parseDxf gives it: every field present, unset ones
// undefined.
const entity = (type, fields = {}) => ({
  type, points: [], x1: undefined, y1: undefined, x2: undefined, y2: undefined,
  radius: undefined, startAngle: undefined, endAngle: undefined, ...fields,
});

const line = (x1, y1, x2, y2) => [['0', 'LINE'], ['8', 'walls'], ['10', x1], ['20', y1], ['30', '7'], ['11', x2], ['21', y2], ['31', '7']];

describe('parseDxf', () => {
  const cases = [
    {
      name: 'LINE: both points; layer and Z are ignored',
      text: dxf(line('1', '2', '3.5', '-4e1')),
      want: [entity('LINE', { x1: 1, y1: 2, x2: 3.5, y2: -40 })],
    },
    {
      name: 'CIRCLE and ARC: centre, radius, angles in degrees',
      text: dxf([['0', 'CIRCLE'], ['10', '5'], ['20', '6'], ['40', '2'], ['210', '0'], ['220', '0'], ['230', '1'],
        ['0', 'ARC'], ['10', '0'], ['20', '0'], ['40', '10'], ['50', '0'], ['51', '90']]),
      want: [
        entity('CIRCLE', { x1: 5, y1: 6, radius: 2 }),
        entity('ARC', { x1: 0, y1: 0, radius: 10, startAngle: 0, endAngle: 90 }),
      ],
    },
    {
      // The closed flag (70) and the bulge (42) are ignored: the points are
      // exactly those listed, with no closing point added.
      name: 'LWPOLYLINE: each 10 starts a point that the next 20 completes',
      text: dxf([['0', 'LWPOLYLINE'], ['90', '3'], ['70', '1'], ['10', '0'], ['20', '0'], ['42', '1'],
        ['10', '10'], ['20', '0'], ['10', '10'], ['20', '5']]),
      want: [entity('LWPOLYLINE', {
        points: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 5 }], x1: 10, y1: 5,
      })],
    },
    {
      name: 'LWPOLYLINE: a 20 before any 10 sets y1 and adds no point; a 10 without 20 leaves y unset',
      text: dxf([['0', 'LWPOLYLINE'], ['20', '3'], ['10', '1']]),
      want: [entity('LWPOLYLINE', { points: [{ x: 1, y: undefined }], x1: 1, y1: 3 })],
    },
    {
      name: 'POLYLINE takes the points of its VERTEX records, which stay entities; SEQEND closes the run',
      text: dxf([['0', 'POLYLINE'], ['66', '1'], ['10', '0'], ['20', '0'],
        ['0', 'VERTEX'], ['10', '1'], ['20', '2'], ['0', 'VERTEX'], ['10', '3'], ['20', '4'], ['0', 'SEQEND'],
        ['10', '77'], ...line('0', '0', '1', '1'), ['0', 'VERTEX'], ['10', '5'], ['20', '6']]),
      want: [
        entity('POLYLINE', { points: [{ x: 1, y: 2 }, { x: 3, y: 4 }], x1: 0, y1: 0 }),
        entity('VERTEX', { x1: 1, y1: 2 }),
        entity('VERTEX', { x1: 3, y1: 4 }),
        // Pairs after SEQEND have no entity to go to; a VERTEX that does not
        // follow a POLYLINE belongs to none.
        entity('LINE', { x1: 0, y1: 0, x2: 1, y2: 1 }),
        entity('VERTEX', { x1: 5, y1: 6 }),
      ],
    },
    {
      name: 'types that are not drawn are kept in file order',
      text: dxf([['0', 'TEXT'], ['10', '1'], ['20', '1'], ['1', 'hi'], ...line('0', '0', '1', '1'), ['0', 'SPLINE'], ['10', '2']]),
      want: [entity('TEXT', { x1: 1, y1: 1 }), entity('LINE', { x1: 0, y1: 0, x2: 1, y2: 1 }), entity('SPLINE', { x1: 2 })],
    },
    {
      name: 'a later group code overwrites an earlier one',
      text: dxf([['0', 'LINE'], ['10', '5'], ['20', '0'], ['10', '0'], ['11', '10'], ['21', '0']]),
      want: [entity('LINE', { x1: 0, y1: 0, x2: 10, y2: 0 })],
    },
    {
      name: 'pairs before the first entity of the section have no entity to go to',
      text: '0\nSECTION\n2\nENTITIES\n10\n4\n40\n2\n0\nCIRCLE\n40\n1\n0\nENDSEC\n',
      want: [entity('CIRCLE', { radius: 1 })],
    },
    {
      name: 'a value that is not a number is NaN, not a throw',
      text: dxf([['0', 'CIRCLE'], ['10', 'abc'], ['20', ''], ['40', '1.5mm']]),
      want: [entity('CIRCLE', { x1: NaN, y1: NaN, radius: 1.5 })],
    },
    {
      name: 'a stray line before the first group code swaps every pair: nothing is found',
      text: `999\n${dxf(line('0', '0', '10', '0'))}`,
      want: [],
    },
    {
      name: 'no ENTITIES section',
      text: '0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nEOF\n',
      want: [],
    },
    {
      name: 'cut off after a group code: the entity so far is kept, the lone code ignored',
      text: '0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n20\n2\n11',
      want: [entity('LINE', { x1: 1, y1: 2 })],
    },
    {
      name: 'cut off inside the section with no entity',
      text: '0\r\nSECTION\r\n2\r\nENTITIES\r\n',
      want: [],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      assert.deepEqual(parseDxf(c.text), c.want);
    });
  }

  test('CR LF, CR, LF, padded codes and surrounding blanks read the same', () => {
    const pairs = [...line('0', '0', '10', '5'), ['0', 'CIRCLE'], ['10', '3'], ['20', '2'], ['40', '1.5'],
      ['0', 'LWPOLYLINE'], ['10', '0'], ['20', '5'], ['10', '2'], ['20', '4']];
    const reference = parseDxf(dxf(pairs));
    assert.equal(reference.length, 3);
    const variants = [
      dxf(pairs, { eol: '\r\n' }),
      dxf(pairs, { eol: '\r' }),
      dxf(pairs, { eol: '\r\n', pad: true }),
      dxf(pairs.map(([c, v]) => [`\t${c} `, ` ${v}\t`])),
    ];
    for (const text of variants) assert.deepEqual(parseDxf(text), reference, JSON.stringify(text.slice(0, 40)));
  });

  test('input that is no drawing at all gives no entities and never throws', () => {
    for (const text of ['', '\n', 'garbage', '0\nLINE\n10\n1', '\u0000\u0001\xff', null, undefined, 42, {}]) {
      assert.deepEqual(parseDxf(text), [], String(text));
    }
  });
});

describe('dxfBounds', () => {
  const cases = [
    { name: 'LINE: both ends', entities: [entity('LINE', { x1: -1, y1: 2, x2: 3, y2: -4 })], want: [-1, -4, 3, 2] },
    { name: 'CIRCLE: the whole circle', entities: [entity('CIRCLE', { x1: 5, y1: 5, radius: 2 })], want: [3, 3, 7, 7] },
    {
      name: 'ARC: the whole circle, not only the arc',
      entities: [entity('ARC', { x1: 0, y1: 0, radius: 10, startAngle: 0, endAngle: 90 })],
      want: [-10, -10, 10, 10],
    },
    {
      name: 'LWPOLYLINE and POLYLINE: all their points, not x1/y1',
      entities: [
        entity('LWPOLYLINE', { points: [{ x: 1, y: 1 }, { x: 4, y: 2 }], x1: 100, y1: 100 }),
        entity('POLYLINE', { points: [{ x: 0, y: 3 }], x1: -100, y1: -100 }),
      ],
      want: [0, 1, 4, 3],
    },
    {
      name: 'types that are not drawn add nothing',
      entities: [entity('TEXT', { x1: 50, y1: 50 }), entity('VERTEX', { x1: -5, y1: -5 }), entity('LINE', { x1: 0, y1: 0, x2: 1, y2: 2 })],
      want: [0, 0, 1, 2],
    },
    {
      name: 'missing and non-numeric values are left out',
      entities: [entity('LINE', { x1: 2, y1: NaN, x2: undefined, y2: 3 }), entity('CIRCLE', { x1: 9, y1: 9 }),
        entity('LWPOLYLINE', { points: [{ x: 4, y: undefined }] })],
      want: [2, 3, 4, 3],
    },
    { name: 'nothing counts: (0, 0) to (1, 1)', entities: [], want: [0, 0, 1, 1] },
    {
      name: 'an axis with no value spans 0 to 1 on its own',
      entities: [entity('LINE', { x1: 5, x2: 8 })],
      want: [5, 0, 8, 1],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { minX, minY, maxX, maxY } = dxfBounds(c.entities);
      assert.deepEqual([minX, minY, maxX, maxY], c.want);
    });
  }

  test('holds far more points than a function call takes as arguments', () => {
    const points = Array.from({ length: 150000 }, (_, i) => ({ x: i % 80, y: (i % 30) - 29 }));
    assert.deepEqual(dxfBounds([entity('LWPOLYLINE', { points })]), { minX: 0, minY: -29, maxX: 79, maxY: 0 });
  });
});

describe('fitView', () => {
  const cases = [
    {
      name: 'one 10-wide line on 300 by 150 is scaled by 26, lower left 20 px in',
      bounds: { minX: 0, minY: 0, maxX: 10, maxY: 0 }, size: [300, 150],
      scale: 26, map: [[[0, 0], [20, 130]], [[10, 0], [280, 130]]],
    },
    {
      name: 'the tighter axis sets the one scale; y points down on the area',
      bounds: { minX: 0, minY: 0, maxX: 20, maxY: 10 }, size: [300, 150],
      scale: 11, map: [[[0, 0], [20, 130]], [[10, 10], [130, 20]], [[20, 0], [240, 130]]],
    },
    {
      name: 'bounds away from the origin are moved to the margin',
      bounds: { minX: 100, minY: -50, maxX: 110, maxY: -40 }, size: [400, 300],
      scale: 26, map: [[[100, -50], [20, 280]], [[110, -40], [280, 20]]],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { scale, toX, toY } = fitView(c.bounds, ...c.size, 20);
      assert.equal(scale, c.scale);
      for (const [[x, y], want] of c.map) assert.deepEqual([toX(x), toY(y)], want, `(${x}, ${y})`);
    });
  }

  test('a drawing of one point still has a finite scale', () => {
    const { scale, toX, toY } = fitView({ minX: 3, minY: 3, maxX: 3, maxY: 3 }, 300, 150, 20);
    assert.ok(Number.isFinite(scale) && scale > 0);
    assert.deepEqual([toX(3), toY(3)], [20, 130]);
  });
});

test('countDrawn counts LINE, CIRCLE, ARC and both polylines, whatever data they hold', () => {
  const types = ['LINE', 'CIRCLE', 'ARC', 'LWPOLYLINE', 'POLYLINE', 'VERTEX', 'TEXT', 'SPLINE', 'INSERT', 'line'];
  assert.equal(countDrawn(types.map((t) => entity(t))), 5);
  assert.equal(countDrawn([]), 0);
});

describe('views of the interactive viewer', () => {
  const at = (view, x, y) => {
    const { toX, toY } = viewMapping(view);
    return [toX(x), toY(y)];
  };

  test('the fitted view centres the drawing in the spare room', () => {
    const cases = [
      // 20 by 10 in 300 by 150: the height sets the scale, room left and right.
      { bounds: { minX: 0, minY: 0, maxX: 20, maxY: 10 }, size: [300, 150], corners: [[40, 130], [260, 20]] },
      // 10 by 0 (one line) in 600 by 300: the width sets it, centred in height.
      { bounds: { minX: 5, minY: 7, maxX: 15, maxY: 7 }, size: [600, 300], corners: [[20, 150], [580, 150]] },
    ];
    for (const { bounds, size, corners } of cases) {
      const view = fittedView(bounds, ...size, 20);
      assert.deepEqual([at(view, bounds.minX, bounds.minY), at(view, bounds.maxX, bounds.maxY)], corners);
    }
  });

  test('a zoom keeps the point it is about in place; a pan moves everything by as much', () => {
    const view = fittedView({ minX: 0, minY: 0, maxX: 10, maxY: 10 }, 300, 300, 20);
    // Scale 26: drawing point (2.5, 2.5) is at (85, 215), (5, 5) at (150, 150).
    const zoomed = zoomView(view, 2, 85, 215);
    assert.equal(zoomed.scale, 2 * view.scale);
    assert.deepEqual(at(zoomed, 2.5, 2.5), [85, 215]);
    assert.deepEqual(at(zoomed, 5, 5), [215, 85]);
    assert.deepEqual(at(panView(zoomed, 15, -5), 5, 5), [230, 80]);
    assert.deepEqual(at(zoomView(zoomed, 0.5, 85, 215), 5, 5), [150, 150]);
  });
});
