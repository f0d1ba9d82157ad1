// The page's state transitions (lib/page-state.js): a table of actions and
// the state each gives, what the listing's query and the kept filter
// record read from it, and the store's order of announcements (store.js).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as store from '../../static/js/store.js';
import {
  filterCount,
  filterRecord,
  hasFilters,
  initialState,
  isSelected,
  listingQuery,
  reduce,
} from '../../static/js/lib/page-state.js';

const OFFERED = {
  category: ['', 'image', 'video'],
  project: ['', 'p1'],
  liked: ['', '1', '-1'],
  groupBy: ['', 'category', 'month'],
  sort: ['newest', 'oldest', 'name'],
};

// Applies the actions in turn from the initial state (changed by `from`).
function run(actions, from = {}) {
  return actions.reduce(reduce, { ...initialState(), ...from });
}

// The fields a case looks at, with Sets as arrays in their order.
function view(state, keys) {
  const out = {};
  for (const k of keys) out[k] = state[k] instanceof Set ? Array.from(state[k]) : state[k];
  return out;
}

test('each action gives the state it names', () => {
  const cases = [
    // [what, start, actions, expected fields]
    ['a filter keeps the text as typed', {}, [{ type: 'filterChanged', name: 'q', value: '  wood ' }], { filters: { q: '  wood ', category: '', tag: '', project: '', liked: '' } }],
    ['an empty sort is the default', { sort: 'name' }, [{ type: 'sortChanged', value: '' }], { sort: 'newest' }],
    ['an unknown view mode is the grid', { viewMode: 'list' }, [{ type: 'viewModeChanged', mode: 'tiles' }], { viewMode: 'grid' }],
    ['an unknown grid size is refused', {}, [{ type: 'gridSizeChanged', size: 'huge' }], { gridSize: 'small' }],
    ['a grid size', {}, [{ type: 'gridSizeChanged', size: 'large' }], { gridSize: 'large' }],
    ['a toggle turns select mode on', {}, [{ type: 'assetToggled', id: 'a' }], { selectMode: true, selected: ['a'] }],
    ['a second toggle takes the asset out, select mode stays', {}, [{ type: 'assetToggled', id: 'a' }, { type: 'assetToggled', id: 'a' }], { selectMode: true, selected: [] }],
    ['added assets keep their order after the selected ones, once each', {}, [{ type: 'assetToggled', id: 'c' }, { type: 'assetsAdded', ids: ['a', 'c', 'b'] }], { selectMode: true, selected: ['c', 'a', 'b'] }],
    ['a batch replaces the selection', {}, [{ type: 'assetsAdded', ids: ['a'] }, { type: 'batchSelected', ids: ['x', 'y'] }], { selectMode: true, selected: ['x', 'y'] }],
    ['clearing keeps select mode', {}, [{ type: 'assetsAdded', ids: ['a'] }, { type: 'selectionCleared' }], { selectMode: true, selected: [] }],
    ['the Select button turns select mode on with nothing selected', {}, [{ type: 'selectModeToggled' }], { selectMode: true, selected: [] }],
    ['the Select button again leaves it and empties the selection', {}, [{ type: 'assetsAdded', ids: ['a'] }, { type: 'selectModeToggled' }], { selectMode: false, selected: [] }],
    ['leaving empties the selection', {}, [{ type: 'assetsAdded', ids: ['a'] }, { type: 'selectModeLeft' }], { selectMode: false, selected: [] }],
    ['a group selection adds without turning select mode on', {}, [{ type: 'groupSelected', ids: ['a', 'b'], on: true }], { selectMode: false, selected: ['a', 'b'] }],
    ['a group deselection takes only its assets out', {}, [{ type: 'assetsAdded', ids: ['a', 'b', 'c'] }, { type: 'groupSelected', ids: ['b', 'x'], on: false }], { selected: ['a', 'c'] }],
    ['a fold and a second fold', {}, [{ type: 'groupToggled', title: 'IMAGE' }, { type: 'groupToggled', title: 'FILE' }, { type: 'groupToggled', title: 'IMAGE' }], { collapsedGroups: ['FILE'] }],
    ['a project load keeps a filter project it lists', { filters: { ...initialState().filters, project: 'p1' } }, [{ type: 'projectsLoaded', projects: [{ id: 'p1' }] }], { filters: { q: '', category: '', tag: '', project: 'p1', liked: '' } }],
    ['a project load clears a filter project it no longer lists', { filters: { ...initialState().filters, project: 'p1' } }, [{ type: 'projectsLoaded', projects: [{ id: 'p2' }] }], { filters: { q: '', category: '', tag: '', project: '', liked: '' } }],
    ['clearing the filters keeps the sort, grouping and view', { filters: { q: 'oak', category: 'cnc', tag: 't', project: 'p1', liked: '1' }, sort: 'name', groupBy: 'month', viewMode: 'list' }, [{ type: 'filtersCleared' }], { filters: { q: '', category: '', tag: '', project: '', liked: '' }, sort: 'name', groupBy: 'month', viewMode: 'list' }],
    ['showing a project clears every other filter', { filters: { q: 'oak', category: 'cnc', tag: 't', project: 'p1', liked: '1' }, groupBy: 'category' }, [{ type: 'projectShown', id: 'p2' }], { filters: { q: '', category: '', tag: '', project: 'p2', liked: '' }, groupBy: 'category' }],
    ['a focus and an anchor', {}, [{ type: 'focusMoved', focus: { id: 'a', section: 0, k: 3 } }, { type: 'anchored', id: 'a' }], { focus: { id: 'a', section: 0, k: 3 }, anchor: 'a' }],
  ];
  for (const [what, from, actions, expected] of cases) {
    assert.deepEqual(view(run(actions, from), Object.keys(expected)), expected, what);
  }
});

test('a restored filter record takes what the choices offer and every text', () => {
  const cases = [
    // [what, record, expected fields]
    ['no record', {}, { filters: initialState().filters, groupBy: '', sort: 'newest', viewMode: 'grid' }],
    [
      'every value offered',
      { 'filter-q': ' a b ', 'filter-category': 'image', 'filter-tag': 'x', 'filter-project': 'p1', 'filter-liked': '-1', 'group-by': 'month', 'sort-by': 'name', viewMode: 'list' },
      { filters: { q: ' a b ', category: 'image', tag: 'x', project: 'p1', liked: '-1' }, groupBy: 'month', sort: 'name', viewMode: 'list' },
    ],
    [
      'values no choice offers are left out',
      { 'filter-category': 'other', 'filter-project': 'gone', 'group-by': 'colour', 'sort-by': 'random', viewMode: 'tiles' },
      { filters: initialState().filters, groupBy: '', sort: 'newest', viewMode: 'grid' },
    ],
    ['a null text is empty', { 'filter-q': null, 'filter-tag': 7 }, { filters: { ...initialState().filters, q: '', tag: '7' } }],
  ];
  for (const [what, record, expected] of cases) {
    const state = reduce(initialState(), { type: 'filtersRestored', record, offered: OFFERED });
    assert.deepEqual(view(state, Object.keys(expected)), expected, what);
  }
});

test('the listing query trims the texts and names only what narrows, and the sort unless newest', () => {
  const cases = [
    // [filters, sort, query, count]
    [{}, 'newest', '', 0],
    [{ q: '   ' }, 'newest', '', 0],
    [{ q: ' wood  panel ', tag: ' oak ' }, 'newest', 'q=wood++panel&tag=oak', 2],
    [{ category: 'image', project: 'p1', liked: '-1' }, 'name', 'category=image&project_id=p1&liked=-1&sort=name', 3],
    [{ q: 'a&b=c' }, 'oldest', 'q=a%26b%3Dc&sort=oldest', 1],
  ];
  for (const [filters, sort, query, count] of cases) {
    const state = { ...initialState(), sort, filters: { ...initialState().filters, ...filters } };
    assert.equal(listingQuery(state), query, JSON.stringify(filters));
    assert.equal(filterCount(state), count, JSON.stringify(filters));
    assert.equal(hasFilters(state), count > 0, JSON.stringify(filters));
  }
});

test('the kept filter record holds the controls as shown, in their order', () => {
  const state = run([
    { type: 'filterChanged', name: 'q', value: ' wood ' },
    { type: 'groupByChanged', value: 'category' },
    { type: 'viewModeChanged', mode: 'list' },
  ]);
  assert.equal(
    JSON.stringify(filterRecord(state)),
    '{"filter-q":" wood ","filter-category":"","filter-tag":"","filter-project":"","filter-liked":"","group-by":"category","sort-by":"newest","viewMode":"list"}'
  );
  // What is restored from it is what was kept.
  const back = reduce(initialState(), { type: 'filtersRestored', record: filterRecord(state), offered: OFFERED });
  assert.deepEqual(filterRecord(back), filterRecord(state));
});

test('an action that changes nothing gives the same state, and unchanged fields keep their objects', () => {
  const start = initialState();
  const same = [
    { type: 'filterChanged', name: 'q', value: '' },
    { type: 'sortChanged', value: 'newest' },
    { type: 'groupByChanged', value: '' },
    { type: 'viewModeChanged', mode: 'grid' },
    { type: 'selectionCleared' },
    { type: 'selectModeLeft' },
    { type: 'focusMoved', focus: null },
    { type: 'filtersCleared' },
  ];
  for (const action of same) assert.equal(reduce(start, action), start, action.type);
  const focused = reduce(start, { type: 'focusMoved', focus: { id: 'a', section: 0, k: 1 } });
  assert.equal(reduce(focused, { type: 'focusMoved', focus: { id: 'a', section: 0, k: 1 } }), focused);

  const toggled = reduce(start, { type: 'assetToggled', id: 'a' });
  assert.notEqual(toggled.selected, start.selected);
  assert.deepEqual(Array.from(start.selected), [], 'the old state is left as it was');
  for (const key of ['filters', 'collapsedGroups', 'index', 'projects', 'order']) assert.equal(toggled[key], start[key], key);
  assert.throws(() => reduce(start, { type: 'noSuchAction' }), /unknown action/);
  assert.throws(() => reduce(start, { type: 'filterChanged', name: 'colour', value: 'red' }), /no filter/);
});

test('a selected asset counts as selected only in select mode', () => {
  const picked = run([{ type: 'groupSelected', ids: ['a'], on: true }]);
  assert.equal(isSelected(picked, 'a'), false);
  assert.equal(isSelected(reduce(picked, { type: 'selectModeToggled' }), 'a'), true);
  const mode = run([{ type: 'assetToggled', id: 'a' }]);
  assert.equal(isSelected(mode, 'a'), true);
  assert.equal(isSelected(mode, 'b'), false);
});

test('the store announces each change once, in order, with its own states, also for actions its listeners take', () => {
  const seen = [];
  store.subscribe((s, prev) => {
    seen.push(['first', prev.selected.size, s.selected.size]);
    // A listener's action is in the state at once; its announcement waits.
    if (s.selected.size === 1) store.selectMore(['b']);
  });
  store.subscribe((s, prev) => seen.push(['second', prev.selected.size, s.selected.size, store.getState().selected.size]));
  let keyed = 0;
  store.subscribe(() => keyed++, ['viewMode']);

  store.toggleAsset('a');
  assert.deepEqual(seen, [
    ['first', 0, 1],
    ['second', 0, 1, 2],
    ['first', 1, 2],
    ['second', 1, 2, 2],
  ]);
  assert.equal(keyed, 0, 'a listener of other fields is not called');
  seen.length = 0;
  store.clearSelection();
  store.clearSelection(); // nothing left to clear: no announcement
  assert.equal(seen.length, 2);
  store.setViewMode('list');
  store.setViewMode('list');
  assert.equal(keyed, 1);
});
