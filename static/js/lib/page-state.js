// The page's state and its transitions. Pure: no DOM, no storage, no
// server. reduce(state, action) gives the next state and never changes the
// one it is given; a field that an action leaves alone keeps its value
// (the same object), so that a listener tells what changed by identity.
// An action that changes nothing gives back the state it was given.
//
// Rules:
// 1. `filters` holds each filter control's value as the user left it (the
//    text fields untrimmed); the listing's query is made from it by
//    listingQuery(), which trims them.
// 2. `selected` keeps identifiers in the order they were added and may
//    hold assets the gallery does not show (it survives filter changes).
//    Leaving select mode empties it; every action that adds to it by a
//    user's gesture turns select mode on.
// 3. `filters.project` names a project of `projects`, or is "": a project
//    load that no longer lists it clears it.
// 4. `order` describes the gallery's last drawing: each shown asset once,
//    at its first place (Prev and Next follow it); `focus` is the gallery's
//    tab stop in that drawing ({ id, section, k }, or null), and `anchor`
//    the asset of the last clicked card, where a Shift-click range starts.
// 5. `collapsedGroups` holds the titles of the collapsed groups for the
//    life of the page, whatever the grouping.

import { GRID_SIZES } from '../prefs.js';
import { EMPTY_INDEX } from './asset-index.js';
import { IdSet } from './id-set.js';

export const FILTER_NAMES = ['q', 'category', 'tag', 'project', 'liked'];
// The listing's order when the query names none: the server's own default,
// so that a query without a sort is the same text it always was.
export const DEFAULT_SORT = 'newest';

const EMPTY_ORDER = Object.freeze({ length: 0, idAt: () => undefined, placeOf: () => -1 });

const NO_FILTERS = Object.freeze({ q: '', category: '', tag: '', project: '', liked: '' });

export function initialState() {
  return {
    filters: NO_FILTERS,
    groupBy: '', // "", "category", "project", "month", ...
    sort: DEFAULT_SORT,
    viewMode: 'grid',
    gridSize: 'small',
    selectMode: false,
    selected: new IdSet(), // lib/id-set.js: a change copies few ids
    collapsedGroups: new Set(),
    index: EMPTY_INDEX, // compact index of the last gallery load (asset-index.js)
    projects: [], // project records of the last project load
    allTags: [], // tag vocabulary of the last tag load, for suggestions
    order: EMPTY_ORDER, // { length, idAt(k), placeOf(id) } of the last drawing
    focus: null,
    anchor: null,
  };
}

// The next state after `action`, an object { type, ... }. An unknown type
// is a programming error and throws.
export function reduce(state, action) {
  switch (action.type) {
    case 'filterChanged': {
      if (!FILTER_NAMES.includes(action.name)) throw new Error('no filter ' + action.name);
      const value = String(action.value ?? '');
      if (state.filters[action.name] === value) return state;
      return { ...state, filters: { ...state.filters, [action.name]: value } };
    }
    case 'filtersCleared':
      return withFilters(state, NO_FILTERS);
    case 'projectShown':
      return withFilters(state, { ...NO_FILTERS, project: String(action.id ?? '') });
    case 'groupByChanged':
      return change(state, 'groupBy', String(action.value ?? ''));
    case 'sortChanged':
      return change(state, 'sort', action.value || DEFAULT_SORT);
    case 'viewModeChanged':
      return change(state, 'viewMode', action.mode === 'list' ? 'list' : 'grid');
    case 'gridSizeChanged':
      return GRID_SIZES.includes(action.size) ? change(state, 'gridSize', action.size) : state;
    case 'filtersRestored':
      return restored(state, action);

    case 'selectModeToggled':
      return state.selectMode ? leave(state) : { ...state, selectMode: true };
    case 'selectModeLeft':
      return !state.selectMode && state.selected.size === 0 ? state : leave(state);
    case 'assetToggled': {
      const ids = [action.id];
      const selected = state.selected.has(action.id) ? state.selected.without(ids) : state.selected.with(ids);
      return { ...state, selected, selectMode: true };
    }
    case 'assetsAdded':
      return { ...state, selected: state.selected.with(action.ids), selectMode: true };
    case 'batchSelected':
      return { ...state, selected: IdSet.of(action.ids), selectMode: true };
    case 'selectionCleared':
      return state.selected.size === 0 ? state : { ...state, selected: new IdSet() };
    case 'groupSelected': {
      const selected = action.on ? state.selected.with(action.ids) : state.selected.without(action.ids);
      return { ...state, selected };
    }
    case 'groupToggled': {
      const collapsedGroups = new Set(state.collapsedGroups);
      if (collapsedGroups.has(action.title)) collapsedGroups.delete(action.title);
      else collapsedGroups.add(action.title);
      return { ...state, collapsedGroups };
    }

    case 'indexLoaded':
      return { ...state, index: action.index };
    case 'projectsLoaded': {
      const next = { ...state, projects: action.projects };
      const project = state.filters.project;
      if (project && !action.projects.some((p) => p.id === project)) {
        next.filters = { ...state.filters, project: '' };
      }
      return next;
    }
    case 'tagsLoaded':
      return { ...state, allTags: action.tags };

    case 'drawn':
      return { ...state, order: action.order || EMPTY_ORDER };
    case 'focusMoved':
      return sameSlot(state.focus, action.focus) ? state : { ...state, focus: action.focus };
    case 'anchored':
      return change(state, 'anchor', action.id);
    default:
      throw new Error('unknown action ' + action.type);
  }
}

// The state with exactly `filters`; the same state when they are its own.
function withFilters(state, filters) {
  const same = FILTER_NAMES.every((name) => state.filters[name] === filters[name]);
  return same ? state : { ...state, filters };
}

function change(state, key, value) {
  return state[key] === value ? state : { ...state, [key]: value };
}

function leave(state) {
  return { ...state, selectMode: false, selected: new IdSet() };
}

function sameSlot(a, b) {
  if (a === b) return true;
  return !!a && !!b && a.id === b.id && a.section === b.section && a.k === b.k;
}

// `record` is a stored filter state as prefs.js reads it: the controls'
// values by control id, and "viewMode". `offered` says which values each
// choice offers now ({ category: [...], liked, project, groupBy, sort });
// a choice keeps its value when the record's is not offered, a text field
// takes any, and a key that is missing keeps the current value.
function restored(state, { record, offered }) {
  const filters = { ...state.filters };
  const next = { ...state, filters };
  const take = (id, apply, choices) => {
    if (!(id in record)) return;
    const value = String(record[id] ?? '');
    if (choices && !choices.includes(value)) return;
    apply(value);
  };
  take('filter-q', (v) => (filters.q = v));
  take('filter-tag', (v) => (filters.tag = v));
  take('filter-category', (v) => (filters.category = v), offered.category);
  take('filter-project', (v) => (filters.project = v), offered.project);
  take('filter-liked', (v) => (filters.liked = v), offered.liked);
  take('group-by', (v) => (next.groupBy = v), offered.groupBy);
  take('sort-by', (v) => (next.sort = v || DEFAULT_SORT), offered.sort);
  if (record.viewMode) next.viewMode = record.viewMode === 'list' ? 'list' : 'grid';
  return next;
}

// --- Reading the state ---

// The query of the filters and sort: form-encoded, each parameter only when
// it has a value, the sort only when it is not the default. The text fields
// are trimmed, and otherwise sent as typed.
export function listingQuery(state) {
  const params = filterParams(state);
  if (state.sort !== DEFAULT_SORT) params.append('sort', state.sort);
  return params.toString();
}

// Whether any filter narrows the listing (the sort does not).
export function hasFilters(state) {
  return filterParams(state).toString() !== '';
}

// How many filters narrow the listing.
export function filterCount(state) {
  return Array.from(filterParams(state).keys()).length;
}

function filterParams(state) {
  const { q, category, tag, project, liked } = state.filters;
  const params = new URLSearchParams();
  if (q.trim()) params.append('q', q.trim());
  if (category) params.append('category', category);
  if (tag.trim()) params.append('tag', tag.trim());
  if (project) params.append('project_id', project);
  if (liked) params.append('liked', liked);
  return params;
}

// The record kept between visits (prefs.js): each control's value by its
// id, as the control shows it, and the view mode.
export function filterRecord(state) {
  const f = state.filters;
  return {
    'filter-q': f.q,
    'filter-category': f.category,
    'filter-tag': f.tag,
    'filter-project': f.project,
    'filter-liked': f.liked,
    'group-by': state.groupBy,
    'sort-by': state.sort,
    viewMode: state.viewMode,
  };
}

export function isSelected(state, id) {
  return state.selectMode && state.selected.has(id);
}
