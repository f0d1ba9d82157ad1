// The compact index: ids packed in one string, categories by code, and the
// checks that keep a malformed reply from being shown misaligned.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseIndex } from '../../static/js/lib/asset-index.js';
import { idOf, indexOf } from './index-fixture.mjs';

test('ids, categories and positions read back from the packed reply', () => {
  const index = indexOf([
    { category: 'video', projectIds: ['p'] },
    { category: 'image' },
    { category: 'video', projectIds: ['p', 'q'] },
  ]);
  assert.equal(index.count, 3);
  assert.deepEqual([0, 1, 2].map((p) => index.idAt(p)), [idOf(0), idOf(1), idOf(2)]);
  assert.deepEqual([0, 1, 2].map((p) => index.categoryAt(p)), ['video', 'image', 'video']);
  assert.deepEqual(Array.from(index.projectPositions.get('p')), [0, 2]);
  assert.deepEqual([idOf(2), idOf(0), idOf(7), 'x', idOf(1).slice(1) + '0'].map((id) => index.positionOf(id)), [2, 0, -1, -1, -1]);
});

test('a position is only found on an id boundary', () => {
  // The second id's text straddles the first two ids of this index.
  const a = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaab';
  const b = 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb';
  const straddling = a.slice(18) + b.slice(0, 18);
  const index = parseIndex({ count: 3, ids: a + b + straddling, categories: ['x'], category: [0, 0, 0], projects: {} });
  assert.equal(index.positionOf(straddling), 2);
});

test('every id of a large listing is found at its first position, and no other id is', () => {
  const count = 5000;
  const ids = Array.from({ length: count }, (_, p) => idOf(p % 4000)); // the last 1000 repeat
  const index = parseIndex({ count, ids: ids.join(''), categories: ['x'], category: Array(count).fill(0), projects: {} });
  for (let p = 0; p < count; p++) assert.equal(index.positionOf(ids[p]), p % 4000);
  assert.equal(index.positionOf(idOf(4000)), -1);
  assert.equal(index.positionOf('f' + idOf(1).slice(1)), -1);
});

test('a reply whose parts disagree is refused; null is an empty index', () => {
  assert.throws(() => parseIndex({ count: 2, ids: idOf(0), categories: ['x'], category: [0, 0], projects: {} }));
  assert.throws(() => parseIndex({ count: 1, ids: idOf(0), categories: ['x'], category: [], projects: {} }));
  assert.equal(parseIndex(null).count, 0);
});

test('months of upload read back per position; without them there are none; a short month list is refused', () => {
  const reply = { count: 3, ids: idOf(0) + idOf(1) + idOf(2), categories: ['x'], category: [0, 0, 0], projects: {} };
  const index = parseIndex({ ...reply, months: ['2026-12', '2026-11'], month: [0, 1, 0] });
  assert.deepEqual([0, 1, 2].map((p) => index.monthAt(p)), ['2026-12', '2026-11', '2026-12']);
  const plain = parseIndex(reply);
  assert.equal(plain.months, null);
  assert.equal(plain.monthAt(0), undefined);
  assert.throws(() => parseIndex({ ...reply, months: ['2026-12'], month: [0, 0] }));
  assert.throws(() => parseIndex({ ...reply, months: ['2026-12'] }));
});
