// The filters section: the filter controls and the query they make, the
// sort, grouping and view controls, the tag filter's suggestions, and
// keeping their state in the browser between visits.
import { debounce, el, escapeHtml } from '../lib/dom.js';
import { createSuggestionList } from '../lib/suggestions.js';
import { suggestTags, tagSuggestionHtml } from '../lib/tags.js';
import { GRID_SIZES, storedFilterState, storedGridSize, storeFilterState, storeGridSize } from '../prefs.js';
import { state, subscribe } from '../state.js';
import { galleryElement, renderGallery } from './gallery.js';

// The controls whose values the stored filter state holds, in its order.
export const FILTER_IDS = [
  'filter-q',
  'filter-category',
  'filter-tag',
  'filter-project',
  'filter-liked',
  'group-by',
  'sort-by',
];
// The listing's order when the query names none: the server's own default,
// so that a query without a sort is the same text it always was.
export const DEFAULT_SORT = 'newest';
// The project filter's last entry, which creates a project instead.
const CREATE_PROJECT = '__create__';
const TYPING_PAUSE_MS = 250;

let gridSize = 'small';
let reload = null;

// The query of the current filters and sort: form-encoded, each parameter
// only when it has a value, the sort only when it is not the default. The
// text fields are trimmed; the tag is sent as typed.
export function buildQuery() {
  const params = filterParams();
  const sort = currentSort();
  if (sort !== DEFAULT_SORT) params.append('sort', sort);
  return params.toString();
}

// Whether any filter narrows the listing (the sort does not).
export function hasFilters() {
  return filterParams().toString() !== '';
}

// The order the sort control names.
export function currentSort() {
  return el('sort-by').value || DEFAULT_SORT;
}

function filterParams() {
  const params = new URLSearchParams();
  const q = el('filter-q').value.trim();
  const category = el('filter-category').value;
  const tag = el('filter-tag').value.trim();
  const project = el('filter-project').value;
  const liked = el('filter-liked').value;
  if (q) params.append('q', q);
  if (category) params.append('category', category);
  if (tag) params.append('tag', tag);
  if (project && project !== CREATE_PROJECT) params.append('project_id', project);
  if (liked) params.append('liked', liked);
  return params;
}

// Wires the controls. `reloadAssets()` loads the gallery for the current
// query; `createProject()` is asked for by the project filter's last entry.
export function mountFilters({ reloadAssets, createProject }) {
  reload = reloadAssets;
  gridSize = storedGridSize();
  for (const id of ['filter-q', 'filter-category', 'filter-tag', 'filter-liked']) {
    const control = el(id);
    control.addEventListener('input', debounce(reloadFromFilters, TYPING_PAUSE_MS));
    control.addEventListener('change', reloadFromFilters);
  }
  const projectFilter = el('filter-project');
  projectFilter.addEventListener('change', () => {
    if (projectFilter.value === CREATE_PROJECT) {
      projectFilter.value = '';
      createProject();
      return;
    }
    reloadFromFilters();
  });
  el('sort-by').addEventListener('change', reloadFromFilters);
  el('group-by').addEventListener('change', () => {
    // Only the index asked for by month knows the assets' months.
    if (el('group-by').value === 'month' && !state.index.months) {
      reloadFromFilters();
      return;
    }
    saveFilterState();
    renderGallery();
  });
  el('view-grid').addEventListener('click', () => setViewMode('grid'));
  el('view-list').addEventListener('click', () => setViewMode('list'));
  sizeButtons().forEach((b) => {
    b.addEventListener('click', () => {
      gridSize = b.dataset.size;
      storeGridSize(gridSize);
      applyGridSize();
      // The cards' height changes with the size: the layout is measured again.
      renderGallery();
    });
  });
  subscribe('projects', fillProjectFilter);
}

// Restores the stored filter state: a select takes a stored value only when
// it offers it (so this runs after the projects are loaded), a text field
// always; a control the record does not name keeps its default (a record
// from before the sort was kept means newest first). Then the view mode and
// the grid size. Nothing is drawn: the
// gallery load that follows draws, and until it succeeds the gallery shows
// nothing rather than an empty result it has not loaded.
export function restoreFilterState() {
  const stored = storedFilterState();
  for (const id of FILTER_IDS) {
    if (!(id in stored)) continue;
    const control = el(id);
    const value = String(stored[id] ?? '');
    if (control.tagName === 'SELECT') {
      if (Array.from(control.options).some((o) => o.value === value)) control.value = value;
    } else {
      control.value = value;
    }
  }
  if (stored.viewMode) applyViewMode(stored.viewMode);
  applyGridSize();
}

// Suggestions from the tag vocabulary under the tag filter; picking one
// puts it in the field and reloads.
export function mountTagFilterSuggestions() {
  const input = el('filter-tag');
  const choose = (tag) => {
    input.value = tag;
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
  const show = () => suggestions.fill(suggestTags(state.allTags, input.value));
  input.addEventListener('input', show);
  input.addEventListener('focus', show);
}

function reloadFromFilters() {
  saveFilterState();
  reload();
}

function saveFilterState() {
  const record = {};
  for (const id of FILTER_IDS) record[id] = el(id).value;
  record.viewMode = state.viewMode;
  storeFilterState(record);
}

function setViewMode(mode) {
  applyViewMode(mode);
  renderGallery();
  saveFilterState();
}

function applyViewMode(mode) {
  state.viewMode = mode === 'list' ? 'list' : 'grid';
  el('view-grid').classList.toggle('active', state.viewMode === 'grid');
  el('view-list').classList.toggle('active', state.viewMode === 'list');
}

function sizeButtons() {
  return document.querySelectorAll('#grid-size-toggle [data-size]');
}

function applyGridSize() {
  const gallery = galleryElement();
  for (const s of GRID_SIZES) gallery.classList.remove('grid-size-' + s);
  gallery.classList.add('grid-size-' + gridSize);
  sizeButtons().forEach((b) => b.classList.toggle('active', b.dataset.size === gridSize));
}

// Rebuilds the project filter's options; it keeps its choice while that
// project still exists.
function fillProjectFilter({ projects }) {
  const select = el('filter-project');
  const previous = select.value;
  select.innerHTML =
    '<option value="">All projects</option>' +
    projects.map((p) => `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)}</option>`).join('') +
    '<option value="__create__">+ Create a project…</option>';
  if (previous && previous !== CREATE_PROJECT && projects.some((p) => p.id === previous)) {
    select.value = previous;
  }
}
