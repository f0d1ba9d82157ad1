// Focus and keys in the gallery.
//
// Rules:
// 1. The gallery is one Tab stop (a roving tab index): exactly one drawn
//    card has tabindex 0, the stop's card (the store's `focus`, the last
//    focused card) when it is drawn, else the first card in the window.
//    The stop is kept as an asset and its slot in the drawing; a redraw
//    finds the asset's slot again (relocateStop), and a drawing that took
//    away the focused card gives the focus to the stop's new card.
// 2. Arrow keys, Home and End move the focus by the layout
//    (navigation.js), so they reach cards that are not drawn: the page
//    scrolls to the card's row and the card takes the focus once drawn.
//    The page scrolls the least that shows the focused card's row whole,
//    at any library size (bringIntoView).
//    Enter opens the focused card; Space acts as a click on it; Ctrl+A
//    (Cmd+A) selects every shown asset.
import { isTextField } from '../lib/modal.js';
import { getState, setAnchor, setFocus } from '../store.js';
import { drawing, drawnAt, positionIn, scheduleWindow, slots } from './drawing.js';
import { layoutOffset, scrollHeight } from './layout.js';
import { firstSlotBelow, scrolledFor, slotOfPosition, targetSlot } from './navigation.js';
import { onCardClick, selectAllShown } from './selection.js';

let focusWanted = false; // the stop's card takes the focus as soon as it is drawn
let keepFocus = false; // the focus was in the gallery when commit() cleared it
let focusedTitle = null; // the group whose title had that focus, if one did

const MOVES = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

export function mountFocus(gallery) {
  gallery.addEventListener('keydown', onKeydown);
  gallery.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusin', (e) => {
    if (!gallery.contains(e.target)) focusWanted = false;
  });
}

// Before the gallery is emptied for a new drawing (next: null when there
// is none): notes whether the focus is in it, and on a group's title, so
// that settleFocus() gives it back. Returns the element that has it.
export function noteFocus(next) {
  const active = document.activeElement;
  keepFocus = next !== null && drawing.gallery.contains(active);
  focusedTitle = keepFocus && active.classList.contains('group-title-label') ? active.titleOf : null;
  return keepFocus ? active : null;
}

function onKeydown(e) {
  if (e.defaultPrevented || isTextField(e.target)) return;
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'a') {
    e.preventDefault();
    selectAllShown();
    return;
  }
  const at = e.target.classList.contains('card') ? slots.get(e.target) : null;
  const v = drawing.view;
  if (!at || !v) return;
  if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    setAnchor(at.record.id);
    drawing.callbacks.open(at.record);
  } else if (e.key === ' ' && !e.altKey) {
    e.preventDefault(); // no page scroll
    onCardClick(at.record, e);
  } else if (MOVES.has(e.key) && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    // While an earlier move waits for its card, moves go on from there.
    const stop = getState().focus;
    const from = focusWanted && stop ? stop : at;
    const target = targetSlot(v.sections, v.layout.columns, from, e.key);
    if (target) moveFocusTo(target);
  }
}

function onFocusIn(e) {
  focusWanted = false;
  const at = e.target.classList.contains('card') ? slots.get(e.target) : null;
  if (!at) return;
  setFocus({ id: at.record.id, section: at.section, k: at.k });
  markTabStop();
}

// Gives the focus to the card of the asset (the first of its cards, or the
// stop when that is one of them), scrolling it into view; when the asset
// is not shown, to the gallery's tab stop.
export function focusAsset(id) {
  const v = drawing.view;
  if (!v) return;
  const stop = getState().focus;
  const slot = stop && stop.id === id ? stop : firstSlotOf(v, id);
  if (slot) moveFocusTo(slot);
  else drawing.gallery.querySelector('.card[tabindex="0"]')?.focus();
}

// Makes the slot the stop and focuses its card, or, when the card is not
// drawn yet, scrolls to its row and focuses it once drawn.
function moveFocusTo(slot) {
  const v = drawing.view;
  const s = v.sections[slot.section];
  const stop = { id: v.index.idAt(positionIn(s, slot.k)), section: slot.section, k: slot.k };
  setFocus(stop);
  const node = drawnAt(v, stop);
  if (node && node.classList.contains('card')) {
    markTabStop();
    node.focus({ preventScroll: true });
    bringIntoView(v, stop, node);
    return;
  }
  focusWanted = true;
  if (node) bringIntoView(v, stop, node);
  else scrollToSlot(v, stop);
}

// Scrolls the page the least that shows the drawn slot's whole row, clear
// of what sticks over the gallery's top (the card's scroll margin). The
// browser's own scrolling to a focused element cannot do it: in a layout
// taller than the page, a pixel of scroll is more than a pixel of layout.
function bringIntoView(v, slot, node) {
  const cardTop = v.layout.sections[slot.section].itemsTop + Math.floor(slot.k / v.layout.columns) * v.layout.stride;
  const cardBottom = cardTop + v.metrics.cardHeight;
  const viewport = window.innerHeight;
  const surfaceTop = drawing.surface.getBoundingClientRect().top + window.scrollY;
  const top = layoutOffset(window.scrollY - surfaceTop, viewport, v.layout.height);
  const margin = parseFloat(getComputedStyle(node).scrollMarginTop) || 0;
  let want;
  let round; // the page scrolls by whole pixels: the row stays inside
  if (cardTop < top + margin) [want, round] = [cardTop - margin, Math.floor];
  else if (cardBottom > top + viewport) [want, round] = [cardBottom - viewport, Math.ceil];
  else return;
  const scrolled = scrolledFor(want, viewport, v.layout.height, scrollHeight(v.layout.height));
  window.scrollTo({ top: round(surfaceTop + scrolled), behavior: 'instant' });
  scheduleWindow();
}

// Scrolls the page so that the slot's row is in the middle of the window.
function scrollToSlot(v, slot) {
  const y = v.layout.sections[slot.section].itemsTop + Math.floor(slot.k / v.layout.columns) * v.layout.stride;
  const viewport = window.innerHeight;
  const top = y - (viewport - v.metrics.cardHeight) / 2;
  const scrolled = scrolledFor(top, viewport, v.layout.height, scrollHeight(v.layout.height));
  const surfaceTop = drawing.surface.getBoundingClientRect().top + window.scrollY;
  window.scrollTo({ top: surfaceTop + scrolled, behavior: 'instant' });
  scheduleWindow();
}

// After a drawing of the window: the tab stop is marked, and the stop's
// card takes the focus when that was asked for, or when the drawing took
// the focused card away (a redraw of the whole gallery may fall back on
// the first card).
export function settleFocus(hadFocus) {
  const gallery = drawing.gallery;
  const mine = markTabStop();
  if (mine && focusWanted) {
    focusWanted = false;
    mine.focus();
  } else if ((hadFocus || keepFocus) && !focusWanted && !gallery.contains(document.activeElement)) {
    const title =
      focusedTitle === null
        ? null
        : Array.from(gallery.querySelectorAll('.group-title-label')).find((b) => b.titleOf === focusedTitle);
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
  const v = drawing.view;
  const stop = getState().focus;
  const node = stop && v ? drawnAt(v, stop) : null;
  const mine = node && node.classList.contains('card') ? node : null;
  const cards = drawing.gallery.querySelectorAll('.card');
  const first = v ? firstSlotBelow(v.layout, v.sections, v.metrics.cardHeight, drawing.viewTop) : null;
  const inView = first ? drawnAt(v, first) : null;
  const tabStop = mine || (inView && inView.classList.contains('card') ? inView : cards[0]);
  for (const card of cards) {
    const tabIndex = card === tabStop ? 0 : -1;
    if (card.tabIndex !== tabIndex) card.tabIndex = tabIndex;
  }
  return mine;
}

// Keeps the stop on its asset in a new drawing: at the same slot when that
// still shows it, else at the asset's first slot; dropped when the asset is
// no longer shown.
export function relocateStop(v) {
  const stop = getState().focus;
  if (!stop) return;
  const s = v.sections[stop.section];
  if (s && !s.collapsed && stop.k < s.count && v.index.idAt(positionIn(s, stop.k)) === stop.id) return;
  const slot = firstSlotOf(v, stop.id);
  setFocus(slot ? { id: stop.id, ...slot } : null);
}

function firstSlotOf(v, id) {
  const p = v.index.positionOf(id);
  return p < 0 ? null : slotOfPosition(v.sections, p);
}
