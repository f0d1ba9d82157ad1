// The gallery's sections: its groups as the grouping control asks (or one
// untitled section of every asset), each group's title with its fold
// button and, in select mode, its select toggle.
//
// Rules:
// 1. A section is { title, positions, count, header, collapsed, titleRow,
//    firstRow }: positions are the index positions of its cards (null for
//    the ungrouped section, which counts every asset), and the rows are
//    the list table's as assistive technology counts them.
// 2. A group's select toggle reads "Deselect group" when every one of its
//    assets is selected, else "Select group"; a click does what it reads.
// 3. A fold or a group selection redraws the gallery, whose focus goes
//    back to the group's title, or else to the tab stop.
import { getState, selectGroup, toggleGroup } from '../store.js';
import { drawing, positionIn } from './drawing.js';
import { groupIndex, renderOrder } from './grouping.js';

let redraw = () => {};

// `redrawGallery()` draws the gallery again (gallery.js).
export function mountGroups(redrawGallery) {
  redraw = redrawGallery;
}

// The sections of the state's index and their drawing order.
export function sectionsOf(state) {
  const index = state.index;
  const groups = state.groupBy ? groupIndex(index, state.groupBy, state.projects, state.sort) : null;
  const sections = groups
    ? groups.map(({ title, positions }) => ({
        title,
        positions,
        count: positions.length,
        header: true,
        collapsed: state.collapsedGroups.has(title),
      }))
    : [{ title: null, positions: null, count: index.count, header: false, collapsed: false }];
  const rowCount = numberRows(sections);
  return { sections, rowCount, order: renderOrder(groups, index.count) };
}

// Sets each section's `titleRow` and `firstRow` (of its first card) in
// the list table, whose head row is row 1; returns the number of rows.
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

// A group's title: a heading, or in the list's table a row of one cell
// across the columns.
export function groupTitle(v, s) {
  const { viewMode, selectMode } = getState();
  const title = document.createElement(viewMode === 'list' ? 'div' : 'h3');
  title.className = 'group-title';
  let holder = title; // what holds the buttons
  if (viewMode === 'list') {
    title.setAttribute('role', 'row');
    title.setAttribute('aria-rowindex', String(s.titleRow));
    holder = document.createElement('div');
    holder.className = 'group-title-cell';
    holder.setAttribute('role', 'cell');
    title.appendChild(holder);
  }
  // A button, so that the keyboard can fold a group too.
  const label = document.createElement('button');
  label.type = 'button';
  label.className = 'group-title-label';
  label.textContent = s.title + ' (' + s.count + ')';
  label.setAttribute('aria-expanded', String(!s.collapsed));
  label.addEventListener('click', () => toggleGroup(s.title));
  label.titleOf = s.title;
  holder.appendChild(label);
  if (selectMode) holder.appendChild(groupToggle(v, s));
  return title;
}

const toggles = new WeakMap(); // drawn group toggle -> { v, s }

function groupToggle(v, s) {
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'group-select-toggle';
  toggle.textContent = toggleText(getState(), v, s);
  toggles.set(toggle, { v, s });
  toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    const ids = new Array(s.count);
    for (let k = 0; k < s.count; k++) ids[k] = v.index.idAt(positionIn(s, k));
    selectGroup(ids, toggle.textContent !== 'Deselect group');
    redraw();
  });
  return toggle;
}

// Rule 2 for every drawn toggle.
export function showGroupToggles(state) {
  for (const toggle of drawing.gallery.querySelectorAll('.group-select-toggle')) {
    const at = toggles.get(toggle);
    if (at) toggle.textContent = toggleText(state, at.v, at.s);
  }
}

function toggleText(state, v, s) {
  return allSelected(state.selected, v, s) ? 'Deselect group' : 'Select group';
}

function allSelected(ids, v, s) {
  if (ids.size < s.count) return false;
  for (let k = 0; k < s.count; k++) {
    if (!ids.has(v.index.idAt(positionIn(s, k)))) return false;
  }
  return true;
}
