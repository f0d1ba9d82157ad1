// The image lightbox over the page. A click anywhere on it, or Escape while
// it is shown, closes it and clears the image's source.
//
// Opened with a placeholder (a small image of the same picture), it shows
// the placeholder at once and swaps in the full image when that has loaded;
// a full image the page already holds is shown at once. A full image that
// arrives after the lightbox was closed or opened on another image is
// dropped.
import { el } from './lib/dom.js';

let overlay = null;
let image = null;
let opening = 0; // counts openings and closings, so a late full image knows it is stale

export function openLightbox(url, alt, placeholder) {
  const mine = ++opening;
  image.alt = alt || '';
  overlay.classList.remove('hidden');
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
}

export function mountLightbox() {
  overlay = el('lightbox-overlay');
  image = el('lightbox-img');
  overlay.addEventListener('click', closeLightbox);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !overlay.classList.contains('hidden')) closeLightbox();
  });
}
