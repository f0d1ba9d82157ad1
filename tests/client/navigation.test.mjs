// The gallery's arrow-key targets across rows, section ends and hidden
// sections, and the scroll that shows a layout y.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { layoutOffset, scrollHeight } from '../../static/js/gallery/layout.js';
import { firstSlot, lastSlot, scrolledFor, targetSlot } from '../../static/js/gallery/navigation.js';

// Three columns. Section 0: 7 cards (rows 0-2, last row one card); section 1
// collapsed; section 2 empty; section 3: 5 cards (rows of 3 and 2).
const sections = [
  { count: 7, collapsed: false },
  { count: 4, collapsed: true },
  { count: 0, collapsed: false },
  { count: 5, collapsed: false },
];
const at = (section, k) => ({ section, k });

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
