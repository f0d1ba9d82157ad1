// The gallery: the listing's index as cards, flat or in groups, in the
// current view, drawing only the cards near the viewport so that the page
// stays light at any library size. It draws from the store: every index
// load, and every change of the view (view mode, grid size, grouping,
// select mode, a group folded), draws it again; a change of the selection
// alone only marks the drawn cards (selection.js).
//
// How it draws:
// 1. renderGallery() lays the whole result out (layout.js) with metrics
//    measured on a probe card (measure.js), and gives #gallery the
//    result's height; the window (window.js) then fills only the parts
//    near the viewport. Scrolling redraws the window.
// 2. A new drawing waits for the records of its window before it replaces
//    the old one, so a reload never flashes empty cards.
// 3. In list view the cards are the rows of a table (role "table") whose
//    head row stays at the top of the window while the list scrolls; the
//    parts are drawn into the table's body, below the head, and the layout
//    counts from the body's top. Elsewhere they are drawn into #gallery.
// 4. A header of the list's table sorts the listing as the sort control
//    does; the header keeps the focus across the reload that follows.
// 5. Nothing is drawn before the first index load: until then the gallery
//    shows nothing rather than an empty result it has not loaded. Grouped
//    by month, the gallery waits for an index that knows the months.
//
// Its parts: drawing.js (what they share), window.js (the window of
// records), focus.js (focus and keys), selection.js (clicks and the
// selection's marks), groups.js (sections and group titles), measure.js.
import { el } from '../lib/dom.js';
import { GRID_SIZES } from '../prefs.js';
import { isFresh, readRecords } from '../records.js';
import { getState, setDrawnOrder, subscribe } from '../store.js';
import { stopHoverViewers } from './cards.js';
import { drawing, scheduleWindow } from './drawing.js';
import { mountFocus, noteFocus, relocateStop } from './focus.js';
import { mountGroups, sectionsOf } from './groups.js';
import { layoutSections, scrollHeight } from './layout.js';
import { listHead } from './list-table.js';
import { measure } from './measure.js';
import { showSelection } from './selection.js';
import { drawWindow, reportFailure, windowIds } from './window.js';

export { focusAsset } from './focus.js';

const VIEW_KEYS = ['viewMode', 'gridSize', 'groupBy', 'selectMode', 'collapsedGroups'];

let drawSeq = 0; // the latest renderGallery; an older one waiting for records gives up
let loaded = false; // an index load has been drawn (rule 5)

// `open(asset)` opens an asset's detail panel; `sort(sort)` sorts the
// listing as the sort control would; `welcome()`, when given, builds what
// an empty listing shows instead of "No assets found." (null to keep that
// text).
export function mountGallery({ open, sort, welcome }) {
  const gallery = el('gallery');
  drawing.gallery = gallery;
  drawing.surface = gallery;
  drawing.callbacks = { open, sort, welcome };
  mountFocus(gallery);
  mountGroups(renderGallery);
  showGridSize(getState());
  subscribe(() => {
    loaded = true;
    renderGallery();
  }, ['index']);
  subscribe(
    (s, prev) => {
      if (s.gridSize !== prev.gridSize) showGridSize(s);
      if (!loaded || (s.groupBy === 'month' && !s.index.months)) return;
      renderGallery();
    },
    VIEW_KEYS
  );
  subscribe((s, prev) => {
    if (s.selectMode === prev.selectMode) showSelection(s);
  }, ['selected']);
  window.addEventListener('scroll', scheduleWindow, { passive: true });
  // The number of columns follows the gallery's width, which changes with
  // the window and also without it (a scroll bar that comes or goes), so
  // a new width lays the result out again.
  new ResizeObserver(() => {
    if (drawing.view && gallery.clientWidth !== drawing.view.width) renderGallery();
  }).observe(gallery);
  window.addEventListener('resize', scheduleWindow);
}

function showGridSize({ gridSize }) {
  const gallery = drawing.gallery;
  for (const s of GRID_SIZES) gallery.classList.remove('grid-size-' + s);
  gallery.classList.add('grid-size-' + gridSize);
}

function renderGallery() {
  const seq = ++drawSeq;
  const state = getState();
  drawing.gallery.classList.toggle('list-view', state.viewMode === 'list');
  if (state.index.count === 0) {
    commit(null);
    return;
  }
  const next = makeView(state);
  const missing = windowIds(next).filter((id) => !isFresh(id));
  if (missing.length === 0) {
    commit(next);
    return;
  }
  readRecords(missing)
    .catch(reportFailure)
    .finally(() => {
      if (seq === drawSeq) commit(next);
    });
}

// A drawing of the state's index: its sections, their layout and the
// drawing order.
function makeView(state) {
  const { sections, rowCount, order } = sectionsOf(state);
  const metrics = measure(drawing.gallery, state);
  return {
    index: state.index,
    sections,
    rowCount,
    metrics,
    layout: layoutSections(sections, metrics),
    order,
    width: drawing.gallery.clientWidth,
    parts: new Map(), // section number -> drawn part (window.js)
  };
}

function commit(next) {
  const gallery = drawing.gallery;
  const active = noteFocus(next);
  const focusedColumn = active ? active.closest('.list-head [data-column]')?.dataset.column : null;
  stopHoverViewers();
  gallery.innerHTML = '';
  gallery.style.height = '';
  drawing.surface = gallery;
  drawing.view = next;
  const state = getState();
  if (!next) {
    setDrawnOrder(orderOf(state.index, new Int32Array(0)));
    const welcome = drawing.callbacks.welcome ? drawing.callbacks.welcome() : null;
    if (welcome) {
      gallery.appendChild(welcome);
      return;
    }
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No assets found.';
    gallery.appendChild(p);
    return;
  }
  if (state.viewMode === 'list') drawing.surface = listTable(state, next.rowCount, focusedColumn);
  drawing.surface.style.height = scrollHeight(next.layout.height) + 'px';
  setDrawnOrder(orderOf(next.index, next.order));
  relocateStop(next);
  drawWindow();
}

// The list view's table of `rowCount` rows, its head and its empty body in
// #gallery; returns the body. The head's header of `focusedColumn` takes
// the focus. Only the rows near the window are drawn, so the table tells
// its number of rows and each row its place (aria-rowindex).
function listTable(state, rowCount, focusedColumn) {
  const table = document.createElement('div');
  table.className = 'list-table';
  table.classList.toggle('selecting', state.selectMode);
  table.setAttribute('role', 'table');
  table.setAttribute('aria-label', 'Assets');
  table.setAttribute('aria-rowcount', String(rowCount));
  const head = listHead({ selectable: state.selectMode, sort: state.sort, onSort: drawing.callbacks.sort });
  const body = document.createElement('div');
  body.className = 'list-body';
  table.append(head, body);
  drawing.gallery.appendChild(table);
  const header = focusedColumn ? head.querySelector(`[data-column="${focusedColumn}"] button`) : null;
  if (header) header.focus({ preventScroll: true });
  return body;
}

// Prev and Next's view of the drawing order: its length, the id at a place
// and the place of an id (-1 when not drawn).
function orderOf(index, order) {
  let places = null;
  return {
    length: order.length,
    idAt: (k) => index.idAt(order[k]),
    placeOf(id) {
      const p = index.positionOf(id);
      if (p < 0) return -1;
      if (!places) {
        places = new Int32Array(index.count).fill(-1);
        order.forEach((position, k) => (places[position] = k));
      }
      return places[p];
    },
  };
}
