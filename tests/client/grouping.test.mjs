// Gallery grouping over the listing's index: group titles, their order,
// and the drawing order that Prev and Next follow.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { groupIndex, monthTitle, renderOrder } from '../../static/js/gallery/grouping.js';
import { parseIndex } from '../../static/js/lib/asset-index.js';
import { idOf, indexOf } from './index-fixture.mjs';

const projects = [
  { id: 'p1', name: 'Kitchen' },
  { id: 'p2', name: 'Boat' },
  { id: 'p3', name: 'No project' },
  { id: 'p4', name: 'Kitchen' }, // two projects of one name
];
const asset = (name, category, projectIds = []) => ({ name, category, projectIds });
// { title: [names] } of the groups, in their order.
const members = (assets, groups) =>
  groups.map((g) => [g.title, Array.from(g.positions, (p) => assets[p].name)]);

test('file-type groups: sorted by label, a raw category stands for itself, listing order inside', () => {
  const cats = ['video', 'image', '2d', 'other', 'dxf', 'cnc', 'audio', '3d', 'image', 'hologram'];
  const assets = cats.map((c, i) => asset('a' + i, c));
  assert.deepEqual(members(assets, groupIndex(indexOf(assets), 'category', projects)), [
    ['3D', ['a7']],
    ['AUDIO', ['a6']],
    ['CNC', ['a5']],
    ['DXF', ['a4']],
    ['FILE', ['a3']],
    ['hologram', ['a9']],
    ['IMAGE', ['a1', 'a8']],
    ['SVG', ['a2']],
    ['VIDEO', ['a0']],
  ]);
});

test('project groups: an asset stands in each of its groups once, and once in the drawing order', () => {
  const assets = [
    asset('both', 'image', ['p1', 'p2']),
    asset('none', 'image'),
    asset('named-none', 'image', ['p3']),
    asset('lost', 'image', ['gone', 'gone-too']),
    asset('same-name', 'image', ['p1', 'p4']),
    asset('other-kitchen', 'image', ['p4']),
  ];
  const groups = groupIndex(indexOf(assets), 'project', projects);
  assert.deepEqual(members(assets, groups), [
    ['Boat', ['both']],
    ['Kitchen', ['both', 'same-name', 'other-kitchen']],
    ['No project', ['none', 'named-none']], // a project named "No project" shares the group
    ['Unknown project', ['lost']],
  ]);
  assert.deepEqual(
    Array.from(renderOrder(groups, assets.length), (p) => assets[p].name),
    ['both', 'same-name', 'other-kitchen', 'none', 'named-none', 'lost']
  );
});

test('ungrouped, the drawing order is the listing order; an empty listing makes no groups', () => {
  assert.deepEqual(Array.from(renderOrder(null, 4)), [0, 1, 2, 3]);
  const empty = indexOf([]);
  assert.deepEqual(groupIndex(empty, 'project', projects), []);
  assert.deepEqual(groupIndex(empty, 'category', projects), []);
  assert.deepEqual(Array.from(renderOrder([], 0)), []);
});

// An index as the route gives it with months=1: `months` in first-seen
// order and a code per position.
function withMonths(monthOfEach) {
  const months = Array.from(new Set(monthOfEach));
  const index = parseIndex({
    count: monthOfEach.length,
    ids: monthOfEach.map((_, p) => idOf(p)).join(''),
    categories: ['image'],
    category: monthOfEach.map(() => 0),
    projects: {},
    months,
    month: monthOfEach.map((m) => months.indexOf(m)),
  });
  return index;
}

test('month groups: titled by month, newest month first unless the sort is oldest, listing order inside', () => {
  // A listing sorted by name: months come in any order.
  const index = withMonths(['2026-03', '2025-12', '2026-03', '2026-11', '2025-12']);
  const titled = (groups) => groups.map((g) => [g.title, Array.from(g.positions)]);
  const newestFirst = [
    ['November 2026', [3]],
    ['March 2026', [0, 2]],
    ['December 2025', [1, 4]],
  ];
  for (const sort of ['newest', 'name', 'size', 'rating', undefined]) {
    assert.deepEqual(titled(groupIndex(index, 'month', projects, sort)), newestFirst, String(sort));
  }
  assert.deepEqual(titled(groupIndex(index, 'month', projects, 'oldest')), newestFirst.slice().reverse());
  assert.deepEqual(Array.from(renderOrder(groupIndex(index, 'month', projects, 'newest'), 5)), [3, 0, 2, 1, 4]);
});

test('month titles; an index without months is not grouped by month', () => {
  const cases = [
    ['2026-01', 'January 2026'],
    ['1999-12', 'December 1999'],
    ['2026-13', '2026-13'],
    ['', ''],
  ];
  for (const [month, title] of cases) assert.equal(monthTitle(month), title, month);
  assert.equal(groupIndex(indexOf([asset('a', 'image')]), 'month', projects, 'newest'), null);
});
