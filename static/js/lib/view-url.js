// The page's address as a name for what it shows. Pure: no DOM, no
// history. The query names the view (filters, sort, grouping, list view)
// and the fragment the open asset, "#/asset/<id>", so that a reload, a
// bookmark or a pasted link opens the same view.
//
// Rules:
// 1. viewQuery(state) names only what differs from the defaults, in a
//    fixed order, so that the default view is the bare address.
// 2. viewRecord(search) reads a query back as a filter record of the
//    shape prefs.js keeps (the controls' values by id, and "viewMode"),
//    with every control named: a link shows its view alone, whatever the
//    saved filters hold. It gives null when the query names no view.
// 3. An asset fragment is "#/asset/" and the identifier, URI-encoded.
import { DEFAULT_SORT } from './page-state.js';

// Query parameter -> the filter record's key, in the query's order.
const PARAMS = [
  ['q', 'filter-q'],
  ['category', 'filter-category'],
  ['tag', 'filter-tag'],
  ['project', 'filter-project'],
  ['liked', 'filter-liked'],
  ['sort', 'sort-by'],
  ['group', 'group-by'],
];
const ASSET_PREFIX = '#/asset/';

export function viewQuery(state) {
  const f = state.filters;
  const values = {
    q: f.q,
    category: f.category,
    tag: f.tag,
    project: f.project,
    liked: f.liked,
    sort: state.sort === DEFAULT_SORT ? '' : state.sort,
    group: state.groupBy,
  };
  const params = new URLSearchParams();
  for (const [name] of PARAMS) if (values[name]) params.append(name, values[name]);
  if (state.viewMode === 'list') params.append('view', 'list');
  return params.toString();
}

export function viewRecord(search) {
  const params = new URLSearchParams(search);
  const named = PARAMS.some(([name]) => params.has(name)) || params.has('view');
  if (!named) return null;
  const record = {};
  for (const [name, key] of PARAMS) record[key] = params.get(name) ?? '';
  if (!record['sort-by']) record['sort-by'] = DEFAULT_SORT;
  record.viewMode = params.get('view') === 'list' ? 'list' : 'grid';
  return record;
}

// The asset the fragment names, or null.
export function assetOfHash(hash) {
  if (!hash.startsWith(ASSET_PREFIX) || hash.length === ASSET_PREFIX.length) return null;
  try {
    return decodeURIComponent(hash.slice(ASSET_PREFIX.length));
  } catch {
    return null; // a damaged fragment names nothing
  }
}

export function hashOfAsset(id) {
  return id ? ASSET_PREFIX + encodeURIComponent(id) : '';
}

// The address of the view with the asset open (id null: none), relative to
// the page's path.
export function viewAddress(path, state, id) {
  const query = viewQuery(state);
  return path + (query ? '?' + query : '') + hashOfAsset(id);
}
