// The image lightbox over the page, a modal dialog (lib/modal.js) that takes
// the focus while shown and gives it back when closed. A click anywhere on
// it, or Escape, closes it and clears the image's source; the panel beneath
// stays open. Opened with a `step(delta)`, ArrowLeft and ArrowRight call
// it with -1 and +1 (the detail panel steps to the previous or next asset).
//
// Opened with a placeholder (a small image of the same picture), it shows
// the placeholder at once and swaps in the full image when that has loaded;
// a full image the page already holds is shown at once. A full image that
// arrives after the lightbox was closed or opened on another image is
// dropped.
import { el } from './lib/dom.js';
import { openModal } from './lib/modal.js';

let overlay = null;
let image = null;
let opening = 0; // counts openings and closings, so a late full image knows it is stale
let modal = null; // the dialog's handle while shown
let stepper = null; // the step of the current opening, or null

export function openLightbox(url, alt, placeholder, { step = null } = {}) {
  const mine = ++opening;
  stepper = step;
  image.alt = alt || '';
  overlay.classList.remove('hidden');
  if (!modal) modal = openModal(overlay, { onKey });
  modal.focus(overlay);
  const full = new Image();
  full.src = url;
  if (!placeholder || full.complete) {
    image.src = url;
    return;
  }
  image.src = placeholder;
  full.addEventListener('load', () => {
    if (mine === opening) image.src = url;
  });
}

export function closeLightbox() {
  opening++;
  overlay.classList.add('hidden');
  image.removeAttribute('src');
  if (modal) modal.close();
  modal = null;
}

function onKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    closeLightbox();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && stepper && !e.altKey && !e.ctrlKey && !e.metaKey) {
    e.preventDefault();
    stepper(e.key === 'ArrowLeft' ? -1 : 1);
  }
}

export function mountLightbox() {
  overlay = el('lightbox-overlay');
  image = el('lightbox-img');
  overlay.addEventListener('click', closeLightbox);
}
