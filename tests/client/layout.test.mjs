// The gallery's windowing arithmetic: where sections and rows sit, which
// of them a stretch of the page shows, and the mapping of a page too tall
// for the browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  MAX_SCROLL_HEIGHT,
  cardRange,
  layoutOffset,
  layoutSections,
  scrollHeight,
  visibleParts,
} from '../../static/js/gallery/layout.js';

// Rows every 110 px (100 + 10), titles 30 px, 16 px between sections.
const metrics = { columns: 3, cardHeight: 100, rowGap: 10, headerHeight: 30, sectionGap: 16 };

test('sections stack title, rows and gaps; collapsed and partial rows count right', () => {
  const layout = layoutSections(
    [
      { count: 7, header: true, collapsed: false }, // 3 rows
      { count: 5, header: true, collapsed: true }, // title only
      { count: 1, header: true, collapsed: false }, // 1 row
    ],
    metrics
  );
  assert.deepEqual(layout.sections, [
    { top: 0, itemsTop: 30, rows: 3, bottom: 350 },
    { top: 366, itemsTop: 396, rows: 0, bottom: 396 },
    { top: 412, itemsTop: 442, rows: 1, bottom: 542 },
  ]);
  assert.equal(layout.height, 542);
  const flat = layoutSections([{ count: 0, header: false, collapsed: false }], metrics);
  assert.equal(flat.height, 0);
});

test('the parts in view of a stretch, and the cards of their rows', () => {
  const layout = layoutSections(
    [
      { count: 7, header: true, collapsed: false },
      { count: 5, header: true, collapsed: true },
      { count: 1, header: true, collapsed: false },
    ],
    metrics
  );
  const cases = [
    [0, 20, [{ index: 0, firstRow: 0, lastRow: -1 }]], // the first title alone
    [0, 31, [{ index: 0, firstRow: 0, lastRow: 0 }]],
    [150, 250, [{ index: 0, firstRow: 1, lastRow: 2 }]],
    [340, 400, [{ index: 0, firstRow: 2, lastRow: 2 }, { index: 1, firstRow: 0, lastRow: -1 }]],
    [355, 365, []], // in the gap between sections
    [-500, 10_000, [{ index: 0, firstRow: 0, lastRow: 2 }, { index: 1, firstRow: 0, lastRow: -1 }, { index: 2, firstRow: 0, lastRow: 0 }]],
    [600, 900, []], // below the end
  ];
  for (const [from, to, want] of cases) {
    assert.deepEqual(visibleParts(layout, from, to), want, `${from}..${to}`);
  }
  assert.deepEqual(cardRange(layout, 7, 1, 2), [3, 7]);
  assert.deepEqual(cardRange(layout, 7, 0, -1), [0, 0]);
});

test('a layout taller than a page can be is mapped onto the page from end to end', () => {
  const height = 50_000_000;
  const viewport = 900;
  assert.equal(scrollHeight(1000), 1000);
  assert.equal(scrollHeight(height), MAX_SCROLL_HEIGHT);
  assert.equal(layoutOffset(1234, viewport, 100_000), 1234); // fits: unchanged
  assert.equal(layoutOffset(-200, viewport, height), -200); // above the gallery
  assert.equal(layoutOffset(0, viewport, height), 0);
  assert.equal(layoutOffset(MAX_SCROLL_HEIGHT - viewport, viewport, height), height - viewport);
  const middle = layoutOffset((MAX_SCROLL_HEIGHT - viewport) / 2, viewport, height);
  assert.ok(Math.abs(middle - (height - viewport) / 2) < 1);
});
