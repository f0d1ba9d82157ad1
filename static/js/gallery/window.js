// The window of records: of the drawing in place, only the parts within
// half a screen of the viewport are in the page, each placed absolutely at
// its place in the layout, with the records of their cards.
//
// Rules:
// 1. drawWindow() fills the stretch of the layout around the viewport:
//    the flat list's one `.items`, or the groups' `section.group`. Cards
//    still in it are kept as they are; parts that left it are removed.
// 2. A card needs its record (records.js). Cards whose record is not fresh
//    are read, one window read at a time: while one runs, a fast scroll
//    passes over windows that need not be read at all; when it ends, the
//    window in view then is read. Until its record arrives a card stands as
//    a placeholder of the card's height.
// 3. Every card has the measured height, so each row of the layout is as
//    tall as the probe's.
import { isSelected } from '../lib/page-state.js';
import { isFresh, readRecords, recordOf } from '../records.js';
import { getState } from '../store.js';
import { buildCard } from './cards.js';
import { drawing, positionIn, scheduleWindow, setWindowDrawer, slots } from './drawing.js';
import { settleFocus } from './focus.js';
import { groupTitle } from './groups.js';
import { cardRange, layoutOffset, visibleParts } from './layout.js';
import { onCardClick } from './selection.js';

let windowRead = null; // the window's record read in flight (readWindow)
let windowMoved = false; // the view moved on while it ran

setWindowDrawer(drawWindow);

// The stretch of the layout to draw: from and to in layout pixels, and
// shift, what to subtract from a layout y to place it in the gallery.
function windowOf(v) {
  const scrolled = -drawing.surface.getBoundingClientRect().top;
  const viewport = window.innerHeight;
  const y = layoutOffset(scrolled, viewport, v.layout.height);
  return { from: y - viewport / 2, to: y + viewport * 1.5, shift: y - scrolled, top: y };
}

// The ids of the cards that the drawing v would show in the window now.
export function windowIds(v) {
  const { from, to } = windowOf(v);
  const ids = [];
  for (const part of visibleParts(v.layout, from, to)) {
    const s = v.sections[part.index];
    const [first, end] = cardRange(v.layout, s.count, part.firstRow, part.lastRow);
    for (let k = first; k < end; k++) ids.push(v.index.idAt(positionIn(s, k)));
  }
  return ids;
}

export function drawWindow() {
  const v = drawing.view;
  if (!v) return;
  const gallery = drawing.gallery;
  const surface = drawing.surface;
  const hadFocus = gallery.contains(document.activeElement);
  const { from, to, shift, top } = windowOf(v);
  drawing.viewTop = top;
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

// Rule 2: redrawn when records arrived or the view moved on; after a
// failure that the view did not move past, the next scroll asks again.
function readWindow(ids) {
  if (windowRead) {
    windowMoved = true;
    return;
  }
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
  if (getState().viewMode !== 'list') items.style.gridAutoRows = v.metrics.cardHeight + 'px';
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
  const list = getState().viewMode === 'list';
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
      drawn = { record, node: record ? cardFor(v, record) : placeholder(v) };
      if (record && list) drawn.node.setAttribute('aria-rowindex', String(s.firstRow + k));
      slots.set(drawn.node, { section: i, k, record });
      changed = true;
    }
    cards.set(position, drawn);
  }
  part.cards = cards;
  part.range = [first, end];
  if (changed) part.items.replaceChildren(...Array.from(cards.values(), (d) => d.node));
}

function cardFor(v, asset) {
  const state = getState();
  const card = buildCard(asset, {
    selectable: state.selectMode,
    selected: isSelected(state, asset.id),
    onClick: onCardClick,
    row: state.viewMode === 'list',
  });
  card.style.height = v.metrics.cardHeight + 'px';
  return card;
}

function placeholder(v) {
  const box = document.createElement('div');
  box.className = 'card-placeholder';
  box.style.height = v.metrics.cardHeight + 'px';
  return box;
}

// A failed read leaves placeholders where its cards would be; the next
// scroll or reload asks again.
export function reportFailure(err) {
  console.error('gallery: reading records failed:', err);
}
