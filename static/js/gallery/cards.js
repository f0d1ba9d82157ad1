// Gallery cards and their thumbnail behaviour: media playback, the first
// video frame, and the 3D snapshot with a live viewer on hover.
//
// The 3D viewer's entry points are looked up on the page's global object at
// the moment of use; when the viewer module failed to load they are missing
// and the card keeps its "3D" label.
import { assetFileUrl } from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { asList, likeClass, likeLabel, modelExt } from '../lib/format.js';
import { state } from '../state.js';
import { thumbHtml } from './thumbs.js';

// A press that moves more than this many pixels in either direction is a
// drag (for example orbiting a live 3D preview), not a click.
const CLICK_SLOP_PX = 5;

// Stop functions of the live 3D hover previews that are running.
const activeHoverViewers = new Set();

// Tears down every live hover preview; a redraw calls it, since their cards
// leave the page.
export function stopHoverViewers() {
  for (const stop of Array.from(activeHoverViewers)) stop();
  activeHoverViewers.clear();
}

// One card for the asset. `selectable` draws the select check box, ticked
// when `selected`; a click (not a drag) calls onClick(asset).
export function buildCard(asset, { selectable, selected, onClick }) {
  const card = document.createElement('div');
  card.className = 'card';
  card.dataset.assetId = asset.id;
  if (selected) card.classList.add('selected');
  const tags = asList(asset.tags).join(', ');
  card.innerHTML =
    (selectable ? `<input type="checkbox" class="card-select" tabindex="-1"${selected ? ' checked' : ''}>` : '') +
    `<div class="thumb">${thumbHtml(asset)}</div>` +
    `<div class="name" title="${escapeHtml(asset.original_name)}">${escapeHtml(asset.original_name)}</div>` +
    `<div class="tags">${escapeHtml(tags)}</div>` +
    `<div class="like-state ${likeClass(asset.liked)}">${likeLabel(asset.liked)}</div>`;

  let down = null;
  card.addEventListener('pointerdown', (e) => {
    down = { x: e.clientX, y: e.clientY };
  });
  card.addEventListener('click', (e) => {
    const start = down;
    down = null;
    if (start && (Math.abs(e.clientX - start.x) > CLICK_SLOP_PX || Math.abs(e.clientY - start.y) > CLICK_SLOP_PX)) {
      return;
    }
    onClick(asset);
  });

  const thumb = card.querySelector('.thumb');
  if (asset.category === '3d') attachHoverViewer3D(thumb, asset);
  if (asset.category === 'video') {
    const video = thumb.querySelector('video');
    if (video) primeVideoFrame(video);
  }
  if (asset.category === 'video' || asset.category === 'audio') attachThumbPlayButton(thumb);
  return card;
}

// Ticks or clears every drawn card of the asset (several when grouped by
// project), without redrawing.
export function markCards(gallery, id, on) {
  gallery.querySelectorAll('.card').forEach((card) => {
    if (card.dataset.assetId === id) markCard(card, on);
  });
}

export function markCard(card, on) {
  card.classList.toggle('selected', on);
  const box = card.querySelector('.card-select');
  if (box) box.checked = on;
}

// The play button plays with sound or pauses; a pause or the end mutes the
// media again and rewinds it.
function attachThumbPlayButton(thumb) {
  const button = thumb.querySelector('.thumb-play');
  const media = thumb.querySelector('video, audio');
  if (!button || !media) return;
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    if (media.paused) {
      media.muted = false;
      // Ignoring the rejection on purpose: media the browser cannot play
      // simply stays paused.
      media.play().catch(() => {});
    } else {
      media.pause();
    }
  });
  // Keeps the press on the button from counting as the start of a card drag.
  button.addEventListener('pointerdown', (e) => e.stopPropagation());
  media.addEventListener('play', () => {
    button.textContent = '❚❚';
    button.classList.add('playing');
  });
  const reset = () => {
    button.textContent = '▶';
    button.classList.remove('playing');
    media.muted = true;
    media.currentTime = 0;
  };
  media.addEventListener('pause', reset);
  media.addEventListener('ended', reset);
}

// Moves a fresh video just past 0 s once its first frame has loaded, so the
// card shows a decoded frame.
function primeVideoFrame(video) {
  video.addEventListener(
    'loadeddata',
    () => {
      if (video.currentTime === 0) video.currentTime = 0.05;
    },
    { once: true }
  );
}

// The thumbnail shows a cached (or newly rendered) snapshot, and a live
// viewer while the pointer is over it. A teardown always waits for the
// viewer's start to complete.
function attachHoverViewer3D(thumb, asset) {
  const url = assetFileUrl(asset);
  const ext = modelExt(asset.original_name);
  let placeholder = thumb.innerHTML;
  let hovering = false;
  let pending = null; // promise of the live viewer's teardown

  const snapshotImg = (dataUrl) => {
    const img = document.createElement('img');
    img.src = dataUrl;
    img.alt = asset.original_name || '';
    return img.outerHTML;
  };
  if (state.snapshot3DCache.has(asset.id)) {
    placeholder = snapshotImg(state.snapshot3DCache.get(asset.id));
    thumb.innerHTML = placeholder;
  } else if (typeof window.captureViewer3DSnapshot === 'function') {
    Promise.resolve()
      .then(() => window.captureViewer3DSnapshot(url, ext, 320, 240))
      .then((dataUrl) => {
        state.snapshot3DCache.set(asset.id, dataUrl);
        placeholder = snapshotImg(dataUrl);
        if (!hovering && !pending) thumb.innerHTML = placeholder;
      })
      .catch(() => {
        // A model that cannot be rendered keeps its "3D" label.
      });
  }

  const stop = () => {
    if (!pending) return;
    const p = pending;
    pending = null;
    activeHoverViewers.delete(stop);
    p.then((teardown) => {
      if (typeof teardown === 'function') teardown();
    }).catch(() => {});
  };

  thumb.addEventListener('pointerenter', () => {
    hovering = true;
    if (pending || typeof window.initViewer3D !== 'function') return;
    thumb.innerHTML = '';
    pending = Promise.resolve().then(() => window.initViewer3D(thumb, url, ext, { controls: false }));
    activeHoverViewers.add(stop);
  });
  thumb.addEventListener('pointerleave', () => {
    hovering = false;
    if (!pending) return;
    stop();
    thumb.innerHTML = placeholder;
  });
}
