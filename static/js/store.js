// The page's state, in one place: the one owner of every field that
// lib/page-state.js describes. The parts of the page change it only
// through the named actions below, and follow it by subscribing; none
// reads another part's controls back as state.
//
// Rules:
// 1. `state` is replaced, never changed in place: each action gives a new
//    state (lib/page-state.js reduce), and a field that did not change
//    keeps its object, so a listener compares fields by identity.
// 2. Listeners run synchronously, in the order they subscribed, so they
//    have all run when the action returns. An action taken by a listener
//    changes the state at once (getState() gives it), and its listeners
//    run once every listener has seen the change being announced, each
//    change with its own (state, prev) pair: no listener sees changes out
//    of order.
// 3. An action that changes nothing calls no listener.
import { initialState, reduce } from './lib/page-state.js';

let current = initialState();
const listeners = [];
const pending = []; // [state, prev] of the changes still to announce
let notifying = false;

// The current state (read only).
export function getState() {
  return current;
}

// Calls fn(state, prev) after every change. With `keys`, only after a
// change of one of those fields.
export function subscribe(fn, keys = null) {
  listeners.push(keys ? (s, p) => keys.some((k) => s[k] !== p[k]) && fn(s, p) : fn);
}

function dispatch(action) {
  const prev = current;
  const next = reduce(prev, action);
  if (next === prev) return;
  current = next;
  pending.push([next, prev]);
  if (notifying) return;
  notifying = true;
  try {
    while (pending.length > 0) {
      const [state, before] = pending.shift();
      for (const fn of listeners) fn(state, before);
    }
  } finally {
    notifying = false;
    pending.length = 0;
  }
}

// --- Filters, order and view ---
export const setFilter = (name, value) => dispatch({ type: 'filterChanged', name, value });
// Every filter back to "any" (the sort, grouping and view stay).
export const clearFilters = () => dispatch({ type: 'filtersCleared' });
// The project's assets alone: its filter set, every other filter cleared.
export const showProject = (id) => dispatch({ type: 'projectShown', id });
export const setGroupBy = (value) => dispatch({ type: 'groupByChanged', value });
export const setSort = (value) => dispatch({ type: 'sortChanged', value });
export const setViewMode = (mode) => dispatch({ type: 'viewModeChanged', mode });
export const setGridSize = (size) => dispatch({ type: 'gridSizeChanged', size });
// `record`: the stored filter state; `offered`: the values each choice
// offers now (lib/page-state.js).
export const restoreFilters = (record, offered) => dispatch({ type: 'filtersRestored', record, offered });

// --- Selection ---
export const toggleSelectMode = () => dispatch({ type: 'selectModeToggled' });
export const leaveSelectMode = () => dispatch({ type: 'selectModeLeft' });
export const toggleAsset = (id) => dispatch({ type: 'assetToggled', id });
export const selectMore = (ids) => dispatch({ type: 'assetsAdded', ids });
export const selectBatch = (ids) => dispatch({ type: 'batchSelected', ids });
export const clearSelection = () => dispatch({ type: 'selectionCleared' });
export const selectGroup = (ids, on) => dispatch({ type: 'groupSelected', ids, on });

// --- Groups ---
export const toggleGroup = (title) => dispatch({ type: 'groupToggled', title });

// --- What the server said ---
export const setIndex = (index) => dispatch({ type: 'indexLoaded', index });
export const setProjects = (projects) => dispatch({ type: 'projectsLoaded', projects });
export const setTags = (tags) => dispatch({ type: 'tagsLoaded', tags });

// --- The gallery's drawing ---
export const setDrawnOrder = (order) => dispatch({ type: 'drawn', order });
export const setFocus = (focus) => dispatch({ type: 'focusMoved', focus });
export const setAnchor = (id) => dispatch({ type: 'anchored', id });
