// Gallery grouping: group titles, their order, and the drawing order that
// Prev and Next follow.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { groupAssets, groupKeysFor, renderOrder } from '../../static/js/gallery/grouping.js';

const projects = [
  { id: 'p1', name: 'Kitchen' },
  { id: 'p2', name: 'Boat' },
  { id: 'p3', name: 'No project' },
];
const asset = (id, category, projectIds) => ({ id, category, project_ids: projectIds });
const titles = (groups) => groups.map((g) => g.title);
const members = (groups) => Object.fromEntries(groups.map((g) => [g.title, g.members.map((a) => a.id)]));

test('group titles by file type and by project', () => {
  const cases = [
    [asset('a', '2d', []), 'category', ['SVG']],
    [asset('a', 'hologram', []), 'category', ['hologram']], // raw category without a label
    [asset('a', 'other', []), 'category', ['FILE']],
    [asset('a', 'image', ['p1', 'p2']), 'project', ['Kitchen', 'Boat']],
    [asset('a', 'image', []), 'project', ['No project']],
    [asset('a', 'image', null), 'project', ['No project']],
    [asset('a', 'image', ['gone']), 'project', ['Unknown project']],
  ];
  for (const [a, groupBy, want] of cases) {
    assert.deepEqual(groupKeysFor(a, groupBy, projects), want, `${groupBy} of ${JSON.stringify(a)}`);
  }
});

test('file-type groups come sorted by label', () => {
  const cats = ['video', 'image', '2d', 'other', 'dxf', 'cnc', 'audio', '3d', 'image'];
  const groups = groupAssets(
    cats.map((c, i) => asset('a' + i, c, [])),
    'category',
    projects
  );
  assert.deepEqual(titles(groups), ['3D', 'AUDIO', 'CNC', 'DXF', 'FILE', 'IMAGE', 'SVG', 'VIDEO']);
  assert.deepEqual(members(groups).IMAGE, ['a1', 'a8']); // given order inside a group
});

test('an asset stands in each of its project groups and once in the drawing order', () => {
  const assets = [
    asset('both', 'image', ['p1', 'p2']),
    asset('none', 'image', []),
    asset('named-none', 'image', ['p3']),
    asset('lost', 'image', ['gone', 'gone-too']),
    asset('twice', 'image', ['p1', 'p1']),
  ];
  const groups = groupAssets(assets, 'project', projects);
  assert.deepEqual(titles(groups), ['Boat', 'Kitchen', 'No project', 'Unknown project']);
  assert.deepEqual(members(groups), {
    Boat: ['both'],
    Kitchen: ['both', 'twice'],
    'No project': ['none', 'named-none'], // a project named "No project" shares the group
    'Unknown project': ['lost'],
  });
  assert.deepEqual(
    renderOrder(groups).map((a) => a.id),
    ['both', 'twice', 'none', 'named-none', 'lost']
  );
});

test('no assets make no groups', () => {
  assert.deepEqual(groupAssets([], 'project', projects), []);
  assert.deepEqual(renderOrder([]), []);
});
