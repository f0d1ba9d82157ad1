// What the gallery's modules share about the drawing in place: the
// elements it is drawn into, the drawing itself and the slot of each drawn
// card. This is the DOM side of the gallery, not page state: the page's
// state (the index, the view, the selection, the tab stop) is the store's.
//
// Rules:
// 1. Only gallery.js replaces `view` and `surface` (commit); the window
//    (window.js) adds and removes the drawn parts of `view`.
// 2. `view` is null while the gallery shows no drawing (an empty listing,
//    or before the first load); `surface` is #gallery, or the list
//    table's body.
// 3. Every drawn card and placeholder has its slot in `slots`, for as long
//    as it is in the page.
// 4. scheduleWindow() redraws the window once per animation frame, however
//    often it is asked in between.

export const drawing = {
  gallery: null, // #gallery
  surface: null,
  view: null, // { index, sections, rowCount, metrics, layout, order, width, parts }
  viewTop: 0, // the layout y at the top of the window, as of the last drawing
  callbacks: null, // mountGallery's: open(asset), sort(sort), welcome()
};

// drawn card or placeholder -> { section, k, record } in `view`
export const slots = new WeakMap();

let frame = 0;
let drawWindow = () => {};

// The function that draws the window (window.js).
export function setWindowDrawer(fn) {
  drawWindow = fn;
}

export function scheduleWindow() {
  if (!frame) {
    frame = requestAnimationFrame(() => {
      frame = 0;
      drawWindow();
    });
  }
}

// The index position of card k of a section.
export function positionIn(section, k) {
  return section.positions ? section.positions[k] : k;
}

// The drawn card or placeholder of a slot, or null.
export function drawnAt(v, slot) {
  const part = v.parts.get(slot.section);
  const drawn = part ? part.cards.get(positionIn(v.sections[slot.section], slot.k)) : null;
  return drawn ? drawn.node : null;
}
