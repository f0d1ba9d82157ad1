// The image lightbox over the page. A click anywhere on it, or Escape while
// it is shown, closes it and clears the image's source.
import { el } from './lib/dom.js';

let overlay = null;
let image = null;

export function openLightbox(url, alt) {
  image.src = url;
  image.alt = alt || '';
  overlay.classList.remove('hidden');
}

export function closeLightbox() {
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
