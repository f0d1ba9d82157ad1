// The page's address (lib/view-url.js): what a view's query names, what a
// query reads back as, and the open asset's fragment.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { initialState } from '../../static/js/lib/page-state.js';
import { assetOfHash, hashOfAsset, viewAddress, viewQuery, viewRecord } from '../../static/js/lib/view-url.js';

const state = (changes = {}, filters = {}) => {
  const s = initialState();
  return { ...s, ...changes, filters: { ...s.filters, ...filters } };
};

test('a view names only what differs from the defaults, and reads back as the same view', () => {
  const cases = [
    ['the default view', state(), ''],
    ['a search as typed', state({}, { q: 'oak & pine' }), 'q=oak+%26+pine'],
    ['every filter, sort, grouping and the list', state({ sort: 'name', groupBy: 'month', viewMode: 'list' }, { q: 'a', category: 'cnc', tag: 't', project: 'p1', liked: '-1' }), 'q=a&category=cnc&tag=t&project=p1&liked=-1&sort=name&group=month&view=list'],
    ['the default sort is left out', state({ sort: 'newest', groupBy: 'category' }), 'group=category'],
  ];
  for (const [what, s, query] of cases) {
    assert.equal(viewQuery(s), query, what);
    const record = viewRecord(query);
    if (query === '') {
      assert.equal(record, null, what);
      continue;
    }
    assert.deepEqual(record, {
      'filter-q': s.filters.q,
      'filter-category': s.filters.category,
      'filter-tag': s.filters.tag,
      'filter-project': s.filters.project,
      'filter-liked': s.filters.liked,
      'sort-by': s.sort,
      'group-by': s.groupBy,
      viewMode: s.viewMode,
    }, what);
  }
  // Other parameters name no view.
  assert.equal(viewRecord('?utm=x'), null);
  assert.deepEqual(viewRecord('?view=list').viewMode, 'list');
});

test('an asset fragment round-trips and anything else names no asset', () => {
  for (const id of ['5f0c2a9e-1b2c-4d5e-8f90-123456789abc', 'odd id/#?']) assert.equal(assetOfHash(hashOfAsset(id)), id);
  for (const hash of ['', '#', '#/asset/', '#/assets/x', '#/asset/%E0%A4%A']) assert.equal(assetOfHash(hash), null, hash);
  assert.equal(viewAddress('/', state({}, { tag: 'wood' }), 'a1'), '/?tag=wood#/asset/a1');
  assert.equal(viewAddress('/', state(), null), '/');
});
