// Highlight movement of the suggestion lists.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nextHighlight } from '../../static/js/lib/suggestions.js';

test('the highlight enters at either end and wraps around', () => {
  const cases = [
    // index, delta, count, next
    [-1, 1, 3, 0], // first ArrowDown: the first item
    [-1, -1, 3, 2], // first ArrowUp: the last item
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, -1, 3, 0],
    [0, 1, 1, 0],
    [0, -1, 1, 0],
  ];
  for (const [index, delta, count, want] of cases) {
    assert.equal(nextHighlight(index, delta, count), want, `nextHighlight(${index}, ${delta}, ${count})`);
  }
});
