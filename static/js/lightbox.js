// The image lightbox over the page, a modal dialog (lib/modal.js) that takes
// the focus while shown and gives it back when closed. A click on the dark
// background (a press that starts and ends there, not on the image or a
// control), or Escape, closes it and clears the image's source; the panel
// beneath stays open. Opened with a `step(delta)`, the Previous and Next
// buttons and ArrowLeft and ArrowRight call it with -1 and +1 (the detail
// panel steps to the previous or next asset); without one the buttons are
// hidden. The image zooms and pans (lightbox-zoom.js), back to the fit
// whenever the image changes; from the keyboard "+" zooms in, "-" out and
// "0" back to the fit.
//
// The caption bar shows the name, the size in bytes when given, and the
// full image's width × height in pixels once known.
//
// Opened with a placeholder (a small image of the same picture), it shows
// the placeholder at once and swaps in the full image when that has loaded;
// a full image the page already holds is shown at once. A full image that
// arrives after the lightbox was closed or opened on another image is
// dropped.
import { el } from './lib/dom.js';
import { formatBytes } from './lib/format.js';
import { openModal } from './lib/modal.js';
import { mountZoom } from './lightbox-zoom.js';

let overlay = null;
let stage = null;
let image = null;
let zoom = null;
let opening = 0; // counts openings and closings, so a late full image knows it is stale
let modal = null; // the dialog's handle while shown
let stepper = null; // the step of the current opening, or null
let backgroundPress = false;
let onChanged = () => {};

// The zoom keys and their factors; 0 is back to the fit.
const kZoomKeys = { '+': 1.25, '=': 1.25, '-': 0.8, '0': 0 };

// `size` is the file's size in bytes, shown in the caption when given.
export function openLightbox(url, alt, placeholder, { step = null, size = null } = {}) {
  const mine = ++opening;
  stepper = step;
  image.alt = alt || '';
  el('lightbox-prev').hidden = el('lightbox-next').hidden = !step;
  el('lightbox-name').textContent = alt || '';
  el('lightbox-size').textContent = typeof size === 'number' ? formatBytes(size) : '';
  el('lightbox-dims').textContent = '';
  overlay.classList.remove('hidden');
  const opened = !modal;
  if (!modal) modal = openModal(overlay, { onKey });
  modal.focus(overlay);
  if (opened) onChanged();
  zoom.reset();
  const full = new Image();
  const shown = () => {
    if (mine !== opening) return;
    zoom.reset();
    image.src = url;
    el('lightbox-dims').textContent = `${full.naturalWidth} × ${full.naturalHeight}px`;
  };
  full.src = url;
  if (!placeholder || full.complete) {
    image.src = url;
    if (full.naturalWidth) shown();
    else full.addEventListener('load', shown);
    return;
  }
  image.src = placeholder;
  full.addEventListener('load', shown);
}

export function closeLightbox() {
  opening++;
  overlay.classList.add('hidden');
  image.removeAttribute('src');
  zoom.reset();
  const was = modal;
  if (modal) modal.close();
  modal = null;
  if (was) onChanged();
}

export function isLightboxOpen() {
  return modal !== null;
}

function onKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    closeLightbox();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && stepper && !e.altKey && !e.ctrlKey && !e.metaKey) {
    e.preventDefault();
    stepper(e.key === 'ArrowLeft' ? -1 : 1);
  } else if (e.key in kZoomKeys && !e.altKey && !e.ctrlKey && !e.metaKey) {
    e.preventDefault();
    if (kZoomKeys[e.key]) zoom.zoomBy(kZoomKeys[e.key]);
    else zoom.reset();
  }
}

// A step from a button: once the step has settled and the lightbox shows
// again (the new asset is an image too), the button keeps the focus, so
// that pressing it again goes on stepping.
async function stepFromButton(button, delta) {
  if (!stepper) return;
  await stepper(delta);
  if (modal && !button.hidden) button.focus();
}

const isBackground = (target) => target === overlay || target === stage;

// `changed()` runs after the lightbox opened or closed.
export function mountLightbox({ changed } = {}) {
  if (changed) onChanged = changed;
  overlay = el('lightbox-overlay');
  stage = el('lightbox-stage');
  image = el('lightbox-img');
  zoom = mountZoom(stage, image);
  overlay.addEventListener('pointerdown', (e) => {
    backgroundPress = isBackground(e.target);
  });
  overlay.addEventListener('click', (e) => {
    const pressed = backgroundPress;
    backgroundPress = false;
    if (pressed && isBackground(e.target) && !zoom.dragged()) closeLightbox();
  });
  const prev = el('lightbox-prev');
  const next = el('lightbox-next');
  prev.addEventListener('click', () => stepFromButton(prev, -1));
  next.addEventListener('click', () => stepFromButton(next, 1));
}
