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
import { el } from '../lib/dom.js';
import { isFresh, readRecords, recordOf } from '../records.js';
import { isSelected, state, subscribe } from '../state.js';
import { buildCard, markCard, markCards, stopHoverViewers } from './cards.js';
import { groupIndex, renderOrder } from './grouping.js';
import { cardRange, layoutOffset, layoutSections, scrollHeight, visibleParts } from './layout.js';

let gallery = null;
let callbacks = null;
let view = null; // the drawing in place (makeView), null when empty
let drawSeq = 0; // the latest renderGallery; an older one waiting for records gives up
let frame = 0; // the animation frame of a pending window redraw
let windowRead = null; // the window's record read in flight (readWindow)
let windowMoved = false; // the view moved on while it ran

// `open(asset)` opens an asset's detail panel; `toggle(id)` flips its
// selection in select mode; `selectionChanged()` follows a group toggle;
// `welcome()`, when given, builds what an empty listing shows instead of
// "No assets found." (null to keep that text).
export function mountGallery({ open, toggle, selectionChanged, welcome }) {
  gallery = el('gallery');
  callbacks = { open, toggle, selectionChanged, welcome };
  subscribe('assets', () => renderGallery());
  window.addEventListener('scroll', scheduleWindow, { passive: true });
  window.addEventListener('resize', () => {
    if (view && gallery.clientWidth !== view.width) renderGallery();
    else scheduleWindow();
  });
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
  const groups = groupBy ? groupIndex(index, groupBy, state.projects) : null;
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
    metrics,
    layout: layoutSections(sections, metrics),
    order: renderOrder(groups, index.count),
    width: gallery.clientWidth,
    parts: new Map(), // section number -> drawn part (makePart)
  };
}

function commit(next) {
  stopHoverViewers();
  gallery.innerHTML = '';
  view = next;
  if (!next) {
    gallery.style.height = '';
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
  gallery.style.height = scrollHeight(next.layout.height) + 'px';
  state.renderedAssetOrder = orderOf(next.index, next.order);
  drawWindow();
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
  const scrolled = -gallery.getBoundingClientRect().top;
  const viewport = window.innerHeight;
  const y = layoutOffset(scrolled, viewport, v.layout.height);
  return { from: y - viewport / 2, to: y + viewport * 1.5, shift: y - scrolled };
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
  const v = view;
  const { from, to, shift } = windowOf(v);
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
    placePart(v, part, v.sections[i], v.layout.sections[i], shift, firstRow, lastRow, missing);
    // Parts stay in the layout's order in the page, so the first group on
    // screen is the first section element.
    const place = before ? before.nextSibling : gallery.firstChild;
    if (place !== part.element) gallery.insertBefore(part.element, place);
    before = part.element;
  }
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
function placePart(v, part, s, placed, shift, firstRow, lastRow, missing) {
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
      changed = true;
    }
    cards.set(position, drawn);
  }
  part.cards = cards;
  part.range = [first, end];
  if (changed) part.items.replaceChildren(...Array.from(cards.values(), (d) => d.node));
}

function cardFor(asset) {
  const card = buildCard(asset, { selectable: state.selectMode, selected: isSelected(asset.id), onClick: onCardClick });
  card.style.height = view.metrics.cardHeight + 'px';
  return card;
}

function placeholder(v) {
  const box = document.createElement('div');
  box.className = 'card-placeholder';
  box.style.height = v.metrics.cardHeight + 'px';
  return box;
}

function onCardClick(asset) {
  if (state.selectMode) callbacks.toggle(asset.id);
  else callbacks.open(asset);
}

function groupTitle(v, s) {
  const h3 = document.createElement('h3');
  h3.className = 'group-title';
  const label = document.createElement('span');
  label.className = 'group-title-label';
  label.textContent = s.title + ' (' + s.count + ')';
  label.addEventListener('click', () => {
    const collapsed = state.collapsedGroups;
    if (collapsed.has(s.title)) collapsed.delete(s.title);
    else collapsed.add(s.title);
    renderGallery();
  });
  h3.appendChild(label);
  if (state.selectMode) h3.appendChild(groupToggle(v, s));
  return h3;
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
  probe.className = 'group';
  probe.style.cssText = 'position:absolute;left:0;right:0;top:0;visibility:hidden';
  probe.innerHTML =
    '<h3 class="group-title"><span class="group-title-label">X (1)</span>' +
    (state.selectMode ? '<button type="button" class="group-select-toggle">Select group</button>' : '') +
    '</h3><div class="items"><div class="card">' +
    (state.selectMode ? '<input type="checkbox" class="card-select">' : '') +
    '<div class="thumb"></div><div class="name">X</div><div class="tags">x</div>' +
    '<div class="like-state liked">x</div></div></div>';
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

// A failed read leaves placeholders where its cards would be; the next
// scroll or reload asks again.
function reportFailure(err) {
  console.error('gallery: reading records failed:', err);
}
