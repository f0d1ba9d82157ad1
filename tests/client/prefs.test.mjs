// The stored preferences: their keys, their values and what a damaged or
// unknown stored value falls back to. localStorage is a small in-memory
// stand-in.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import * as prefs from '../../static/js/prefs.js';

let store;
beforeEach(() => {
  store = new Map();
  globalThis.localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
  };
});

test('a stored filter state is used only when it is a JSON object', () => {
  const cases = [
    ['{"filter-q":"oak","viewMode":"list"}', { 'filter-q': 'oak', viewMode: 'list' }],
    [null, {}],
    ['', {}],
    ['{not json', {}],
    ['[1,2]', {}],
    ['null', {}],
    ['"text"', {}],
    ['42', {}],
  ];
  for (const [text, want] of cases) assert.deepEqual(prefs.parseFilterState(text), want, `parseFilterState(${text})`);
});

test('preferences are kept under their keys as text', () => {
  prefs.storeTheme('dark');
  prefs.storeGridSize('large');
  prefs.storeFilterState({ 'filter-tag': 'oak', viewMode: 'grid' });
  assert.deepEqual(Object.fromEntries(store), {
    'kivo-theme': 'dark',
    'kivo-grid-size': 'large',
    'kivo-filter-state': '{"filter-tag":"oak","viewMode":"grid"}',
  });
  assert.equal(prefs.storedTheme(), 'dark');
  assert.equal(prefs.storedGridSize(), 'large');
  assert.deepEqual(prefs.storedFilterState(), { 'filter-tag': 'oak', viewMode: 'grid' });
});

test('an unknown or missing stored theme or grid size is ignored', () => {
  assert.equal(prefs.storedTheme(), null);
  assert.equal(prefs.storedGridSize(), 'small');
  store.set('kivo-theme', 'sepia');
  store.set('kivo-grid-size', 'huge');
  assert.equal(prefs.storedTheme(), null);
  assert.equal(prefs.storedGridSize(), 'small');
});
