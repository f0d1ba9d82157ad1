// The gallery's arrow-key targets across rows, section ends and hidden
// sections, and the scroll that shows a layout y.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { layoutOffset, layoutSections, scrollHeight } from '../../static/js/gallery/layout.js';
import {
  firstSlot,
  firstSlotBelow,
  lastSlot,
  scrolledFor,
  slotOfPosition,
  targetSlot,
} from '../../static/js/gallery/navigation.js';

// Three columns. Section 0: 7 cards (rows 0-2, last row one card); section 1
// collapsed; section 2 empty; section 3: 5 cards (rows of 3 and 2).
const sections = [
  { count: 7, collapsed: false },
  { count: 4, collapsed: true },
  { count: 0, collapsed: false },
  { count: 5, collapsed: false },
];
const at = (section, k) => ({ section, k });
// Rows every 110 px (100 + 10), titles 30 px, 16 px between sections.
const metrics = { columns: 3, cardHeight: 100, rowGap: 10, headerHeight: 30, sectionGap: 16 };

test('arrow keys, Home and End move through rows and over hidden sections', () => {
  const cases = [
    ['ArrowRight', at(0, 0), at(0, 1)],
    ['ArrowRight', at(0, 6), at(3, 0)],
    ['ArrowRight', at(3, 4), null],
    ['ArrowLeft', at(3, 0), at(0, 6)],
    ['ArrowLeft', at(0, 0), null],
    ['ArrowDown', at(0, 1), at(0, 4)],
    ['ArrowDown', at(0, 5), at(0, 6)], // the shorter last row: its last card
    ['ArrowDown', at(0, 6), at(3, 0)], // into the next section, same column
    ['ArrowDown', at(3, 3), null],
    ['ArrowUp', at(0, 4), at(0, 1)],
    ['ArrowUp', at(3, 1), at(0, 6)], // the row above is shorter: its last card
    ['ArrowUp', at(3, 0), at(0, 6)],
    ['ArrowUp', at(0, 2), null],
    ['Home', at(3, 3), at(0, 0)],
    ['End', at(0, 0), at(3, 4)],
    ['PageDown', at(0, 0), null],
  ];
  for (const [key, from, want] of cases) {
    assert.deepEqual(targetSlot(sections, 3, from, key), want, `${key} from ${JSON.stringify(from)}`);
  }
});

test('one column (the list view) steps by one card up and down', () => {
  const list = [{ count: 3, collapsed: false }];
  assert.deepEqual(targetSlot(list, 1, at(0, 1), 'ArrowDown'), at(0, 2));
  assert.deepEqual(targetSlot(list, 1, at(0, 1), 'ArrowUp'), at(0, 0));
  assert.equal(targetSlot(list, 1, at(0, 2), 'ArrowDown'), null);
});

test('no focusable slot when every section is empty or collapsed', () => {
  const none = [
    { count: 0, collapsed: false },
    { count: 2, collapsed: true },
  ];
  assert.equal(firstSlot(none), null);
  assert.equal(lastSlot(none), null);
});

test('scrolledFor inverts layoutOffset, for a layout that fits and one taller than a page', () => {
  const viewport = 900;
  for (const height of [5000, 50_000_000]) {
    const page = scrollHeight(height);
    for (const y of [0, 1234, height / 2, height - viewport, height - viewport / 2]) {
      const scrolled = scrolledFor(y, viewport, height, page);
      assert.ok(Math.abs(layoutOffset(scrolled, viewport, height) - y) < 1e-6, `height ${height}, y ${y}`);
    }
  }
});

test('an index position finds its first slot outside collapsed groups', () => {
  // Positions 2 and 5 stand in two groups; the first of them is collapsed
  // for position 5.
  const groups = [
    { count: 3, collapsed: false, positions: Int32Array.of(0, 2, 4) },
    { count: 2, collapsed: true, positions: Int32Array.of(1, 5) },
    { count: 3, collapsed: false, positions: Int32Array.of(2, 3, 5) },
  ];
  const flat = [{ count: 4, collapsed: false, positions: null }];
  const cases = [
    [groups, 2, at(0, 1)],
    [groups, 5, at(2, 2)],
    [groups, 1, null],
    [groups, 6, null],
    [flat, 3, at(0, 3)],
    [flat, 4, null],
  ];
  for (const [sections, p, want] of cases) {
    assert.deepEqual(slotOfPosition(sections, p), want, `position ${p}`);
  }
});

test('the first card in a window: the first whose row ends below its top', () => {
  // Section 0 rows at 30, 140, 250 (ends 350); section 1 collapsed at 366;
  // section 2 row at 442.
  const shown = [
    { count: 7, header: true, collapsed: false },
    { count: 5, header: true, collapsed: true },
    { count: 1, header: true, collapsed: false },
  ];
  const layout = layoutSections(shown, metrics);
  const cases = [
    [0, at(0, 0)],
    [129, at(0, 0)], // the first row is still partly in the window
    [130, at(0, 3)], // it ends at 130
    [300, at(0, 6)],
    [350, at(2, 0)], // past section 0, the collapsed one has no cards
    [542, null],
  ];
  for (const [y, want] of cases) assert.deepEqual(firstSlotBelow(layout, shown, metrics.cardHeight, y), want, `y ${y}`);
});
