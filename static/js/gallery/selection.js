// The selection as the gallery takes and shows it.
//
// Rules:
// 1. A click with Shift selects the range from the anchor (the last
//    clicked card) to this one in the drawing order (the store's `order`,
//    drawn or not); with Ctrl or Cmd it toggles the card; Ctrl+A (Cmd+A)
//    selects every shown asset. Those three turn select mode on. In select
//    mode a plain click toggles the card; otherwise it opens the asset.
// 2. A change of the selection alone marks the drawn cards and tells each
//    drawn group's toggle what it would do; a change of select mode
//    redraws the gallery instead (gallery.js).
import { isSelected } from '../lib/page-state.js';
import { getState, selectMore, setAnchor, toggleAsset } from '../store.js';
import { markCard } from './cards.js';
import { drawing } from './drawing.js';
import { showGroupToggles } from './groups.js';

// A click, or Space on the focused card, with its modifier keys.
export function onCardClick(asset, e) {
  if (e.shiftKey) selectRangeTo(asset.id);
  else if (e.ctrlKey || e.metaKey || getState().selectMode) toggleAsset(asset.id);
  else drawing.callbacks.open(asset);
  setAnchor(asset.id);
}

// Adds the cards from the anchor to this one, in the drawing order; without
// an anchor still shown, this card alone.
function selectRangeTo(id) {
  const { order, anchor } = getState();
  const to = order.placeOf(id);
  if (to < 0) return;
  const from = anchor === null ? -1 : order.placeOf(anchor);
  const [lo, hi] = from < 0 ? [to, to] : [Math.min(from, to), Math.max(from, to)];
  const ids = [];
  for (let k = lo; k <= hi; k++) ids.push(order.idAt(k));
  selectMore(ids);
}

export function selectAllShown() {
  const { order } = getState();
  const ids = new Array(order.length);
  for (let k = 0; k < order.length; k++) ids[k] = order.idAt(k);
  selectMore(ids);
}

// Rule 2: the drawn cards and group toggles follow the selection.
export function showSelection(state) {
  if (!drawing.view) return;
  for (const card of drawing.gallery.querySelectorAll('.card')) {
    const on = isSelected(state, card.dataset.assetId);
    if (card.classList.contains('selected') !== on) markCard(card, on);
  }
  showGroupToggles(state);
}
