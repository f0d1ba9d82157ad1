// The filters section: the filter controls, the sort, grouping and view
// controls, the tag filter's suggestions, and keeping their state in the
// browser between visits.
//
// Every control writes its value to the store through an action and shows
// the store's value (renderControls); the listing's query is made from the
// store (lib/page-state.js listingQuery), never read back from the
// controls. A control's change reloads the listing and keeps the filter
// state in local storage (prefs.js); typing reloads once the typing pauses.
import { debounce, el, escapeHtml } from '../lib/dom.js';
import { filterRecord } from '../lib/page-state.js';
import { createSuggestionList } from '../lib/suggestions.js';
import { suggestTags, tagSuggestionHtml } from '../lib/tags.js';
import { storedFilterState, storedGridSize, storeFilterState, storeGridSize } from '../prefs.js';
import * as store from '../store.js';

// The filter controls by id, and the filter each one sets.
const FILTER_CONTROLS = {
  'filter-q': 'q',
  'filter-category': 'category',
  'filter-tag': 'tag',
  'filter-project': 'project',
  'filter-liked': 'liked',
};
// The project filter's last entry, which creates a project instead.
const CREATE_PROJECT = '__create__';
const TYPING_PAUSE_MS = 250;

let reload = null;

// Wires the controls. `reloadAssets()` loads the gallery for the current
// query; `createProject()` is asked for by the project filter's last entry.
export function mountFilters({ reloadAssets, createProject }) {
  reload = reloadAssets;
  store.setGridSize(storedGridSize());
  // A text field reloads once the typing pauses, and at once when it is
  // committed (Enter, leaving it) with a value not loaded yet; a choice
  // reloads on its change alone (a select fires `input` too).
  for (const id of ['filter-q', 'filter-tag']) {
    const control = el(id);
    const write = () => store.setFilter(FILTER_CONTROLS[id], control.value);
    const later = debounce(reloadFromFilters, TYPING_PAUSE_MS);
    control.addEventListener('input', () => {
      write();
      later();
    });
    control.addEventListener('change', () => {
      write();
      reloadFromFilters();
    });
  }
  for (const id of ['filter-category', 'filter-liked']) {
    const control = el(id);
    control.addEventListener('change', () => {
      store.setFilter(FILTER_CONTROLS[id], control.value);
      reloadFromFilters();
    });
  }
  el('clear-filters').addEventListener('click', () => {
    store.clearFilters();
    reloadFromFilters();
  });
  const projectFilter = el('filter-project');
  projectFilter.addEventListener('change', () => {
    if (projectFilter.value === CREATE_PROJECT) {
      store.setFilter('project', '');
      projectFilter.value = ''; // also when the store held "" already
      createProject();
      return;
    }
    store.setFilter('project', projectFilter.value);
    reloadFromFilters();
  });
  el('sort-by').addEventListener('change', () => sortListing(el('sort-by').value));
  el('group-by').addEventListener('change', () => {
    store.setGroupBy(el('group-by').value);
    const state = store.getState();
    // Only the index asked for by month knows the assets' months.
    if (state.groupBy === 'month' && !state.index.months) {
      reloadFromFilters();
      return;
    }
    saveFilterState();
  });
  el('view-grid').addEventListener('click', () => setViewMode('grid'));
  el('view-list').addEventListener('click', () => setViewMode('list'));
  sizeButtons().forEach((b) => {
    b.addEventListener('click', () => {
      storeGridSize(b.dataset.size);
      // The gallery measures its layout again for the cards' new height.
      store.setGridSize(b.dataset.size);
    });
  });
  renderControls(store.getState());
  store.subscribe(renderControls, ['filters', 'groupBy', 'sort', 'viewMode', 'gridSize']);
  store.subscribe(fillProjectFilter, ['projects']);
}

// Shows the project's assets alone, every other filter cleared.
export function showOnlyProject(id) {
  store.showProject(id);
  reloadFromFilters();
}

// Sorts the listing by `sort`, as a choice in the sort control does.
export function sortListing(sort) {
  store.setSort(sort);
  reloadFromFilters();
}

// Restores the stored filter state: a choice takes a stored value only
// when it offers it (so this runs after the projects are loaded), a text
// field always; a control the record does not name keeps its default (a
// record from before the sort was kept means newest first). Nothing is
// drawn: the gallery load that follows draws.
// `record` replaces the stored one (a link's view, which wins over it).
export function restoreFilterState(record = storedFilterState()) {
  const offered = (id) => Array.from(el(id).options, (o) => o.value).filter((v) => v !== CREATE_PROJECT);
  store.restoreFilters(record, {
    category: offered('filter-category'),
    project: offered('filter-project'),
    liked: offered('filter-liked'),
    groupBy: offered('group-by'),
    sort: offered('sort-by'),
  });
}

// Suggestions from the tag vocabulary under the tag filter; picking one
// puts it in the field and reloads.
export function mountTagFilterSuggestions() {
  const input = el('filter-tag');
  const choose = (tag) => {
    store.setFilter('tag', tag);
    suggestions.hide();
    reloadFromFilters();
  };
  const suggestions = createSuggestionList({
    input,
    list: el('filter-tag-suggest'),
    render: tagSuggestionHtml,
    onPick: choose,
    onKey(e, highlighted) {
      if (e.key !== 'Enter') return;
      if (highlighted === null) {
        suggestions.hide();
        return;
      }
      e.preventDefault();
      choose(highlighted);
    },
  });
  // The field's text is in the store by now: the filter's own listener
  // came first (mountFilters).
  const show = () => {
    const { allTags, filters } = store.getState();
    suggestions.fill(suggestTags(allTags, filters.tag));
  };
  input.addEventListener('input', show);
  input.addEventListener('focus', show);
}

function reloadFromFilters() {
  saveFilterState();
  reload();
}

function saveFilterState() {
  storeFilterState(filterRecord(store.getState()));
}

function setViewMode(mode) {
  store.setViewMode(mode);
  saveFilterState();
}

function sizeButtons() {
  return document.querySelectorAll('#grid-size-toggle [data-size]');
}

// The controls show the store's values; a control that shows its value
// already is left alone, so typing is never disturbed.
function renderControls(state) {
  for (const [id, name] of Object.entries(FILTER_CONTROLS)) show(el(id), state.filters[name]);
  show(el('group-by'), state.groupBy);
  show(el('sort-by'), state.sort);
  el('view-grid').classList.toggle('active', state.viewMode === 'grid');
  el('view-list').classList.toggle('active', state.viewMode === 'list');
  sizeButtons().forEach((b) => b.classList.toggle('active', b.dataset.size === state.gridSize));
}

function show(control, value) {
  if (control.value !== value) control.value = value;
}

// Rebuilds the project filter's options; its choice is the store's, which
// a load that no longer lists the project has cleared.
function fillProjectFilter({ projects, filters }) {
  const select = el('filter-project');
  select.innerHTML =
    '<option value="">All projects</option>' +
    projects.map((p) => `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)}</option>`).join('') +
    '<option value="__create__">+ Create a project…</option>';
  select.value = filters.project;
}
