// The gallery: the listing's index as cards, flat or in groups, in the
// current view, drawing only the cards near the viewport so that the page
// stays light at any library size. It redraws on every index load and
// when asked (grouping, view or select mode changed, a group toggled).
//
// How it draws:
// 1. renderGallery() lays the whole result out (layout.js) with metrics
//    measured on a probe card, and gives #gallery the result's height.
//    drawWindow() then fills only the parts within half a screen of the
//    viewport: the flat list's one `.items`, or the groups' `section.group`,
//    each placed absolutely at its place in the layout. Scrolling redraws
//    the window; cards still in it are kept as they are.
// 2. A card needs its record (records.js). A new drawing waits for the
//    records of its window before it replaces the old one, so a reload
//    never flashes empty cards; cards that scrolling brings into view stand
//    as placeholders until their records arrive.
// 3. Every card has the measured height, so each row of the layout is as
//    tall as the probe's.
// 4. In list view the cards are the rows of a table (role "table") whose
//    head row stays at the top of the window while the list scrolls; the
//    parts are drawn into the table's body, below the head, and the layout
//    counts from the body's top. Elsewhere they are drawn into #gallery.
//
// Keyboard and selection:
// 5. The gallery is one Tab stop (a roving tab index): exactly one drawn
//    card has tabindex 0, the stop's card (the last focused) when it is
//    drawn, else the first card in the window. The stop is kept as an
//    asset and its slot in the drawing (navigation.js); a redraw finds the
//    asset's slot again, and a drawing that took away the focused card
//    gives the focus to the stop's new card.
// 6. Arrow keys, Home and End move the focus by the layout
//    (navigation.js), so they reach cards that are not drawn: the page
//    scrolls to the card's row and the card takes the focus once drawn.
//    Enter opens the focused card; Space acts as a click on it.
// 7. A click with Shift selects the range from the last clicked card to
//    this one in the drawing order (renderedAssetOrder, drawn or not); with
//    Ctrl or Cmd it toggles the card; Ctrl+A (Cmd+A) selects every shown
//    asset. Those three turn select mode on (bulk.js).
// 8. A header of the list's table sorts the listing as the sort control
//    does, through that control; the header keeps the focus across the
//    reload that follows.
import { el } from '../lib/dom.js';
import { isTextField } from '../lib/modal.js';
import { isFresh, readRecords, recordOf } from '../records.js';
import { isSelected, state, subscribe } from '../state.js';
import { buildCard, markCard, markCards, stopHoverViewers } from './cards.js';
import { groupIndex, renderOrder } from './grouping.js';
import { listHead } from './list-table.js';
import { cardRange, layoutOffset, layoutSections, scrollHeight, visibleParts } from './layout.js';
import { firstSlotBelow, scrolledFor, slotOfPosition, targetSlot } from './navigation.js';

let gallery = null;
let surface = null; // what holds the drawn parts: #gallery, or the list table's body
let callbacks = null;
let view = null; // the drawing in place (makeView), null when empty
let drawSeq = 0; // the latest renderGallery; an older one waiting for records gives up
let frame = 0; // the animation frame of a pending window redraw
let windowRead = null; // the window's record read in flight (readWindow)
let windowMoved = false; // the view moved on while it ran

const slots = new WeakMap(); // drawn card or placeholder -> { section, k, record } in `view`
let stop = null; // { id, section, k }: the last focused card; null: none is shown
let focusWanted = false; // the stop's card takes the focus as soon as it is drawn
let keepFocus = false; // the focus was in the gallery when commit() cleared it
let focusedTitle = null; // the group whose title had that focus, if one did
let anchorId = null; // the last clicked card's asset: where a Shift-click range starts
let viewTop = 0; // the layout y at the top of the window, as of the last drawing

// `open(asset)` opens an asset's detail panel; `toggle(id)` flips its
// selection (select mode turns on when off); `selectMore(ids)` adds assets
// to the selection in that order; `selectionChanged()` follows a group
// toggle; `welcome()`, when given, builds what an empty listing shows
// instead of "No assets found." (null to keep that text).
export function mountGallery({ open, toggle, selectMore, selectionChanged, welcome }) {
  gallery = el('gallery');
  surface = gallery;
  callbacks = { open, toggle, selectMore, selectionChanged, welcome };
  subscribe('assets', () => renderGallery());
  gallery.addEventListener('keydown', onKeydown);
  gallery.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusin', (e) => {
    if (!gallery.contains(e.target)) focusWanted = false;
  });
  window.addEventListener('scroll', scheduleWindow, { passive: true });
  // The number of columns follows the gallery's width, which changes with
  // the window and also without it (a scroll bar that comes or goes), so
  // a new width lays the result out again.
  new ResizeObserver(() => {
    if (view && gallery.clientWidth !== view.width) renderGallery();
  }).observe(gallery);
  window.addEventListener('resize', scheduleWindow);
}

// The gallery element (size and view classes are set on it).
export function galleryElement() {
  return gallery;
}

export function renderGallery() {
  const seq = ++drawSeq;
  gallery.classList.toggle('list-view', state.viewMode === 'list');
  if (state.index.count === 0) {
    commit(null);
    return;
  }
  const next = makeView();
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

// The asset's cards show the selection; the gallery is not redrawn.
export function showSelected(id, on) {
  markCards(gallery, id, on);
}

// Every card loses its mark and every group toggle reads "Select group".
export function showSelectionCleared() {
  gallery.querySelectorAll('.card.selected').forEach((card) => markCard(card, false));
  gallery.querySelectorAll('.group-select-toggle').forEach((b) => {
    b.textContent = 'Select group';
  });
}

// A drawing of the current index: its sections (the groups, or one
// untitled section of every asset), their layout and the drawing order.
function makeView() {
  const index = state.index;
  const groupBy = el('group-by').value;
  const groups = groupBy ? groupIndex(index, groupBy, state.projects, el('sort-by').value) : null;
  const sections = groups
    ? groups.map(({ title, positions }) => ({
        title,
        positions,
        count: positions.length,
        header: true,
        collapsed: state.collapsedGroups.has(title),
      }))
    : [{ title: null, positions: null, count: index.count, header: false, collapsed: false }];
  const metrics = measure();
  return {
    index,
    sections,
    rowCount: numberRows(sections),
    metrics,
    layout: layoutSections(sections, metrics),
    order: renderOrder(groups, index.count),
    width: gallery.clientWidth,
    parts: new Map(), // section number -> drawn part (makePart)
  };
}

// The list table's rows as assistive technology counts them, drawn or
// not: the head row is row 1, then each section's title row (when it has
// one) and its cards unless collapsed. Sets each section's `titleRow` and
// `firstRow` (of its first card); returns the number of rows.
function numberRows(sections) {
  let row = 2;
  for (const s of sections) {
    s.titleRow = row;
    if (s.header) row++;
    s.firstRow = row;
    if (!s.collapsed) row += s.count;
  }
  return row - 1;
}

function commit(next) {
  const active = document.activeElement;
  keepFocus = next !== null && gallery.contains(active);
  focusedTitle = keepFocus && active.classList.contains('group-title-label') ? active.titleOf : null;
  const focusedColumn = keepFocus ? active.closest('.list-head [data-column]')?.dataset.column : null;
  stopHoverViewers();
  gallery.innerHTML = '';
  gallery.style.height = '';
  surface = gallery;
  view = next;
  if (!next) {
    state.renderedAssetOrder = orderOf(state.index, new Int32Array(0));
    const welcome = callbacks.welcome ? callbacks.welcome() : null;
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
  if (state.viewMode === 'list') surface = listTable(next.rowCount, focusedColumn);
  surface.style.height = scrollHeight(next.layout.height) + 'px';
  state.renderedAssetOrder = orderOf(next.index, next.order);
  relocateStop(next);
  drawWindow();
}

// The list view's table of `rowCount` rows, its head and its empty body in
// #gallery; returns the body. The head's header of `focusedColumn` takes
// the focus. Only the rows near the window are drawn, so the table tells
// its number of rows and each row its place (aria-rowindex).
function listTable(rowCount, focusedColumn) {
  const table = document.createElement('div');
  table.className = 'list-table';
  table.classList.toggle('selecting', state.selectMode);
  table.setAttribute('role', 'table');
  table.setAttribute('aria-label', 'Assets');
  table.setAttribute('aria-rowcount', String(rowCount));
  const head = listHead({ selectable: state.selectMode, sort: el('sort-by').value, onSort: sortBy });
  const body = document.createElement('div');
  body.className = 'list-body';
  table.append(head, body);
  gallery.appendChild(table);
  const header = focusedColumn ? head.querySelector(`[data-column="${focusedColumn}"] button`) : null;
  if (header) header.focus({ preventScroll: true });
  return body;
}

// Sorts the listing as a choice in the sort control would.
function sortBy(sort) {
  const control = el('sort-by');
  control.value = sort;
  control.dispatchEvent(new Event('change'));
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

// The stretch of the layout to draw: from and to in layout pixels, and
// shift, what to subtract from a layout y to place it in the gallery.
function windowOf(v) {
  const scrolled = -surface.getBoundingClientRect().top;
  const viewport = window.innerHeight;
  const y = layoutOffset(scrolled, viewport, v.layout.height);
  return { from: y - viewport / 2, to: y + viewport * 1.5, shift: y - scrolled, top: y };
}

function windowIds(v) {
  const { from, to } = windowOf(v);
  const ids = [];
  for (const part of visibleParts(v.layout, from, to)) {
    const s = v.sections[part.index];
    const [first, end] = cardRange(v.layout, s.count, part.firstRow, part.lastRow);
    for (let k = first; k < end; k++) ids.push(v.index.idAt(positionIn(s, k)));
  }
  return ids;
}

function positionIn(section, k) {
  return section.positions ? section.positions[k] : k;
}

function scheduleWindow() {
  if (!frame) frame = requestAnimationFrame(drawWindow);
}

function drawWindow() {
  frame = 0;
  if (!view) return;
  const hadFocus = gallery.contains(document.activeElement);
  const v = view;
  const { from, to, shift, top } = windowOf(v);
  viewTop = top;
  const shown = visibleParts(v.layout, from, to);
  const keep = new Set(shown.map((p) => p.index));
  for (const [i, part] of v.parts) {
    if (keep.has(i)) continue;
    part.element.remove();
    v.parts.delete(i);
  }
  const missing = [];
  let before = null;
  for (const { index: i, firstRow, lastRow } of shown) {
    if (!v.parts.has(i)) v.parts.set(i, makePart(v, i));
    const part = v.parts.get(i);
    placePart(v, part, i, v.layout.sections[i], shift, firstRow, lastRow, missing);
    // Parts stay in the layout's order in the page, so the first group on
    // screen is the first section element.
    const place = before ? before.nextSibling : surface.firstChild;
    if (place !== part.element) surface.insertBefore(part.element, place);
    before = part.element;
  }
  settleFocus(hadFocus);
  if (missing.length > 0) readWindow(missing);
}

// One window read at a time: while one runs, a fast scroll passes over
// windows that need not be read at all; when it ends, the window in view
// then is read.
function readWindow(ids) {
  if (windowRead) {
    windowMoved = true;
    return;
  }
  // Redrawn when records arrived or the view moved on; after a failure
  // that the view did not move past, the next scroll asks again.
  windowRead = readRecords(ids)
    .catch((err) => {
      reportFailure(err);
      return false;
    })
    .then((stored) => {
      windowRead = null;
      if (stored || windowMoved) scheduleWindow();
      windowMoved = false;
    });
}

// A drawn section: its element (the flat list's `.items`, or a group's
// `section.group` holding its title and `.items`), and its cards by
// position.
function makePart(v, i) {
  const s = v.sections[i];
  const items = document.createElement('div');
  items.className = 'items';
  if (state.viewMode !== 'list') items.style.gridAutoRows = v.metrics.cardHeight + 'px';
  const part = { element: items, items, cards: new Map(), range: null };
  if (!s.header) return part;
  const section = document.createElement('section');
  section.className = 'group';
  if (s.collapsed) section.classList.add('collapsed');
  section.appendChild(groupTitle(v, s));
  section.appendChild(items);
  part.element = section;
  return part;
}

// Places the part and fills its `.items` with the cards of rows
// firstRow..lastRow, keeping the cards it has whose record is unchanged.
function placePart(v, part, i, placed, shift, firstRow, lastRow, missing) {
  const s = v.sections[i];
  const [first, end] = cardRange(v.layout, s.count, firstRow, lastRow);
  const rowsTop = placed.itemsTop + firstRow * v.layout.stride;
  if (s.header) {
    part.element.style.top = placed.top - shift + 'px';
    part.element.style.height = placed.bottom - placed.top + 'px';
    part.items.style.top = rowsTop - placed.top + 'px';
  } else {
    part.items.style.top = rowsTop - shift + 'px';
  }
  const cards = new Map();
  let changed = part.range === null || part.range[0] !== first || part.range[1] !== end;
  for (let k = first; k < end; k++) {
    const position = positionIn(s, k);
    const id = v.index.idAt(position);
    const record = recordOf(id);
    if (!isFresh(id)) missing.push(id);
    let drawn = part.cards.get(position);
    if (!drawn || drawn.record !== record) {
      drawn = { record, node: record ? cardFor(record) : placeholder(v) };
      if (record && state.viewMode === 'list') drawn.node.setAttribute('aria-rowindex', String(s.firstRow + k));
      slots.set(drawn.node, { section: i, k, record });
      changed = true;
    }
    cards.set(position, drawn);
  }
  part.cards = cards;
  part.range = [first, end];
  if (changed) part.items.replaceChildren(...Array.from(cards.values(), (d) => d.node));
}

function cardFor(asset) {
  const card = buildCard(asset, {
    selectable: state.selectMode,
    selected: isSelected(asset.id),
    onClick: onCardClick,
    row: state.viewMode === 'list',
  });
  card.style.height = view.metrics.cardHeight + 'px';
  return card;
}

function placeholder(v) {
  const box = document.createElement('div');
  box.className = 'card-placeholder';
  box.style.height = v.metrics.cardHeight + 'px';
  return box;
}

// A click, or Space on the focused card, with its modifier keys.
function onCardClick(asset, e) {
  if (e.shiftKey) selectRangeTo(asset.id);
  else if (e.ctrlKey || e.metaKey || state.selectMode) callbacks.toggle(asset.id);
  else callbacks.open(asset);
  anchorId = asset.id;
}

// Adds the cards from the anchor (the last clicked) to this one, in the
// drawing order; without an anchor still shown, this card alone.
function selectRangeTo(id) {
  const order = state.renderedAssetOrder;
  const to = order.placeOf(id);
  if (to < 0) return;
  const from = anchorId === null ? -1 : order.placeOf(anchorId);
  const [lo, hi] = from < 0 ? [to, to] : [Math.min(from, to), Math.max(from, to)];
  const ids = [];
  for (let k = lo; k <= hi; k++) ids.push(order.idAt(k));
  callbacks.selectMore(ids);
}

function selectAllShown() {
  const order = state.renderedAssetOrder;
  const ids = new Array(order.length);
  for (let k = 0; k < order.length; k++) ids[k] = order.idAt(k);
  callbacks.selectMore(ids);
}

const MOVES = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

function onKeydown(e) {
  if (e.defaultPrevented || isTextField(e.target)) return;
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'a') {
    e.preventDefault();
    selectAllShown();
    return;
  }
  const at = e.target.classList.contains('card') ? slots.get(e.target) : null;
  if (!at || !view) return;
  if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    anchorId = at.record.id;
    callbacks.open(at.record);
  } else if (e.key === ' ' && !e.altKey) {
    e.preventDefault(); // no page scroll
    onCardClick(at.record, e);
  } else if (MOVES.has(e.key) && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    // While an earlier move waits for its card, moves go on from there.
    const from = focusWanted && stop ? stop : at;
    const target = targetSlot(view.sections, view.layout.columns, from, e.key);
    if (target) moveFocusTo(target);
  }
}

function onFocusIn(e) {
  focusWanted = false;
  const at = e.target.classList.contains('card') ? slots.get(e.target) : null;
  if (!at) return;
  stop = { id: at.record.id, section: at.section, k: at.k };
  markTabStop();
}

// Gives the focus to the card of the asset (the first of its cards, or the
// stop when that is one of them), scrolling it into view; when the asset
// is not shown, to the gallery's tab stop.
export function focusAsset(id) {
  if (!view) return;
  const slot = stop && stop.id === id ? stop : firstSlotOf(view, id);
  if (slot) moveFocusTo(slot);
  else gallery.querySelector('.card[tabindex="0"]')?.focus();
}

// Makes the slot the stop and focuses its card, or, when the card is not
// drawn yet, scrolls to its row and focuses it once drawn.
function moveFocusTo(slot) {
  const s = view.sections[slot.section];
  stop = { id: view.index.idAt(positionIn(s, slot.k)), section: slot.section, k: slot.k };
  const node = drawnAt(view, stop);
  if (node && node.classList.contains('card')) {
    markTabStop();
    node.focus();
    return;
  }
  focusWanted = true;
  if (node) node.scrollIntoView({ block: 'nearest' });
  else scrollToSlot(view, stop);
}

// Scrolls the page so that the slot's row is in the middle of the window.
function scrollToSlot(v, slot) {
  const y = v.layout.sections[slot.section].itemsTop + Math.floor(slot.k / v.layout.columns) * v.layout.stride;
  const viewport = window.innerHeight;
  const top = y - (viewport - v.metrics.cardHeight) / 2;
  const scrolled = scrolledFor(top, viewport, v.layout.height, scrollHeight(v.layout.height));
  const surfaceTop = surface.getBoundingClientRect().top + window.scrollY;
  window.scrollTo({ top: surfaceTop + scrolled, behavior: 'instant' });
  scheduleWindow();
}

// After a drawing: the tab stop is marked, and the stop's card takes the
// focus when that was asked for, or when the drawing took the focused card
// away (a redraw of the whole gallery may fall back on the first card).
function settleFocus(hadFocus) {
  const mine = markTabStop();
  if (mine && focusWanted) {
    focusWanted = false;
    mine.focus();
  } else if ((hadFocus || keepFocus) && !focusWanted && !gallery.contains(document.activeElement)) {
    const title = focusedTitle === null ? null : groupTitleLabels().find((b) => b.titleOf === focusedTitle);
    const to = title || mine || (keepFocus ? gallery.querySelector('.card') : null);
    if (to) to.focus({ preventScroll: true });
  }
  keepFocus = false;
  focusedTitle = null;
}

// Gives tabindex 0 to the stop's card when drawn, else to the first card
// in the window (the first drawn when that is a placeholder), and -1 to
// every other; returns the stop's card or null.
function markTabStop() {
  const node = stop && view ? drawnAt(view, stop) : null;
  const mine = node && node.classList.contains('card') ? node : null;
  const cards = gallery.querySelectorAll('.card');
  const first = view ? firstSlotBelow(view.layout, view.sections, view.metrics.cardHeight, viewTop) : null;
  const inView = first ? drawnAt(view, first) : null;
  const tabStop = mine || (inView && inView.classList.contains('card') ? inView : cards[0]);
  for (const card of cards) {
    const tabIndex = card === tabStop ? 0 : -1;
    if (card.tabIndex !== tabIndex) card.tabIndex = tabIndex;
  }
  return mine;
}

// The drawn card or placeholder of a slot, or null.
function drawnAt(v, slot) {
  const part = v.parts.get(slot.section);
  const drawn = part ? part.cards.get(positionIn(v.sections[slot.section], slot.k)) : null;
  return drawn ? drawn.node : null;
}

// Keeps the stop on its asset in a new drawing: at the same slot when that
// still shows it, else at the asset's first slot; dropped when the asset is
// no longer shown.
function relocateStop(v) {
  if (!stop) return;
  const s = v.sections[stop.section];
  if (s && !s.collapsed && stop.k < s.count && v.index.idAt(positionIn(s, stop.k)) === stop.id) return;
  const slot = firstSlotOf(v, stop.id);
  stop = slot ? { id: stop.id, ...slot } : null;
}

function firstSlotOf(v, id) {
  const p = v.index.positionOf(id);
  return p < 0 ? null : slotOfPosition(v.sections, p);
}

function groupTitleLabels() {
  return Array.from(gallery.querySelectorAll('.group-title-label'));
}

// A group's title: a heading, or in the list's table a row of one cell
// across the columns.
function groupTitle(v, s) {
  const title = document.createElement(state.viewMode === 'list' ? 'div' : 'h3');
  title.className = 'group-title';
  let holder = title; // what holds the buttons
  if (state.viewMode === 'list') {
    title.setAttribute('role', 'row');
    title.setAttribute('aria-rowindex', String(s.titleRow));
    holder = document.createElement('div');
    holder.className = 'group-title-cell';
    holder.setAttribute('role', 'cell');
    title.appendChild(holder);
  }
  // A button, so that the keyboard can fold a group too; a redraw gives
  // the focus back to it (settleFocus).
  const label = document.createElement('button');
  label.type = 'button';
  label.className = 'group-title-label';
  label.textContent = s.title + ' (' + s.count + ')';
  label.setAttribute('aria-expanded', String(!s.collapsed));
  label.addEventListener('click', () => {
    const collapsed = state.collapsedGroups;
    if (collapsed.has(s.title)) collapsed.delete(s.title);
    else collapsed.add(s.title);
    renderGallery();
  });
  label.titleOf = s.title;
  holder.appendChild(label);
  if (state.selectMode) holder.appendChild(groupToggle(v, s));
  return title;
}

// Selects or deselects the whole group of the drawing v. The action follows
// the label, which tells the selection as it was when the title was drawn.
function groupToggle(v, s) {
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'group-select-toggle';
  toggle.textContent = allSelected(v, s) ? 'Deselect group' : 'Select group';
  toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    const ids = state.selectedAssetIds;
    const select = toggle.textContent !== 'Deselect group';
    for (let k = 0; k < s.count; k++) {
      const id = v.index.idAt(positionIn(s, k));
      if (select) ids.add(id);
      else ids.delete(id);
    }
    renderGallery();
    callbacks.selectionChanged();
  });
  return toggle;
}

function allSelected(v, s) {
  const ids = state.selectedAssetIds;
  if (ids.size < s.count) return false;
  for (let k = 0; k < s.count; k++) {
    if (!ids.has(v.index.idAt(positionIn(s, k)))) return false;
  }
  return true;
}

// The metrics of the current view, measured on a hidden probe: a group
// title and one card with every line filled (layout.js).
function measure() {
  const probe = document.createElement('section');
  probe.className = state.selectMode ? 'group selecting' : 'group';
  probe.style.cssText = 'position:absolute;left:0;right:0;top:0;visibility:hidden';
  probe.innerHTML =
    '<h3 class="group-title"><button type="button" class="group-title-label">X (1)</button>' +
    (state.selectMode ? '<button type="button" class="group-select-toggle">Select group</button>' : '') +
    '</h3><div class="items"><div class="card">' +
    (state.selectMode ? selectBoxProbe() : '') +
    '<div class="thumb"></div><div class="name">X</div>' +
    (state.viewMode === 'list' ? '<div class="type">X</div><div class="size">X</div><div class="uploaded">X</div>' : '') +
    '<div class="tags">x</div><div class="like-state liked">x</div></div></div>';
  gallery.appendChild(probe);
  const items = probe.querySelector('.items');
  const itemsStyle = getComputedStyle(items);
  const title = probe.querySelector('.group-title');
  const metrics = {
    columns: itemsStyle.display === 'grid' ? itemsStyle.gridTemplateColumns.split(' ').length : 1,
    // At least a pixel, so that a gallery measured while hidden still
    // lays out (it is measured again on the next drawing).
    cardHeight: Math.max(1, probe.querySelector('.card').offsetHeight),
    rowGap: parseFloat(itemsStyle.rowGap) || 0,
    headerHeight: title.offsetHeight + (parseFloat(getComputedStyle(title).marginBottom) || 0),
    sectionGap: parseFloat(getComputedStyle(probe).marginBottom) || 0,
  };
  probe.remove();
  return metrics;
}

function selectBoxProbe() {
  const box = '<input type="checkbox" class="card-select">';
  return state.viewMode === 'list' ? `<div class="cell-select">${box}</div>` : box;
}

// A failed read leaves placeholders where its cards would be; the next
// scroll or reload asks again.
function reportFailure(err) {
  console.error('gallery: reading records failed:', err);
}
