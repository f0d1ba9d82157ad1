// The gallery: the last loaded assets as cards, flat or in groups, in the
// current view. It redraws on every asset load and when asked (grouping,
// view or select mode changed, a group toggled).
import { el } from '../lib/dom.js';
import { isSelected, state, subscribe } from '../state.js';
import { buildCard, markCard, markCards, stopHoverViewers } from './cards.js';
import { groupAssets, renderOrder } from './grouping.js';

let gallery = null;
let callbacks = null;

// `open(asset)` opens an asset's detail panel; `toggle(id)` flips its
// selection in select mode; `selectionChanged()` follows a group toggle.
export function mountGallery({ open, toggle, selectionChanged }) {
  gallery = el('gallery');
  callbacks = { open, toggle, selectionChanged };
  subscribe('assets', () => renderGallery());
}

// The gallery element (size and view classes are set on it).
export function galleryElement() {
  return gallery;
}

export function renderGallery() {
  const assets = state.lastAssets;
  stopHoverViewers();
  gallery.innerHTML = '';
  gallery.classList.toggle('list-view', state.viewMode === 'list');
  state.renderedAssetOrder = [];
  if (assets.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No assets found.';
    gallery.appendChild(p);
    return;
  }
  const groupBy = el('group-by').value;
  if (!groupBy) {
    gallery.appendChild(itemsOf(assets));
    state.renderedAssetOrder = assets.slice();
    return;
  }
  const groups = groupAssets(assets, groupBy, state.projects);
  for (const group of groups) gallery.appendChild(groupSection(group));
  state.renderedAssetOrder = renderOrder(groups);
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

function onCardClick(asset) {
  if (state.selectMode) callbacks.toggle(asset.id);
  else callbacks.open(asset);
}

function itemsOf(assets) {
  const items = document.createElement('div');
  items.className = 'items';
  for (const a of assets) {
    items.appendChild(buildCard(a, { selectable: state.selectMode, selected: isSelected(a.id), onClick: onCardClick }));
  }
  return items;
}

function groupSection({ title, members }) {
  const section = document.createElement('section');
  section.className = 'group';
  if (state.collapsedGroups.has(title)) section.classList.add('collapsed');

  const h3 = document.createElement('h3');
  h3.className = 'group-title';
  const label = document.createElement('span');
  label.className = 'group-title-label';
  label.textContent = title + ' (' + members.length + ')';
  label.addEventListener('click', () => {
    const collapsed = state.collapsedGroups;
    if (collapsed.has(title)) collapsed.delete(title);
    else collapsed.add(title);
    section.classList.toggle('collapsed', collapsed.has(title));
  });
  h3.appendChild(label);
  if (state.selectMode) h3.appendChild(groupToggle(members));
  section.appendChild(h3);
  section.appendChild(itemsOf(members));
  return section;
}

// Selects or deselects the whole group. The action follows the label, which
// tells the selection as it was when the gallery was drawn.
function groupToggle(members) {
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'group-select-toggle';
  const allSelected = members.every((a) => state.selectedAssetIds.has(a.id));
  toggle.textContent = allSelected ? 'Deselect group' : 'Select group';
  toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    const ids = state.selectedAssetIds;
    if (toggle.textContent === 'Deselect group') {
      for (const a of members) ids.delete(a.id);
    } else {
      for (const a of members) ids.add(a.id);
    }
    renderGallery();
    callbacks.selectionChanged();
  });
  return toggle;
}
