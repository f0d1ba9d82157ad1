// Gallery cards and their thumbnail behaviour: the server's thumbnail with
// its fallback, media playback, and for 3D models and DXF drawings a
// snapshot rendered here when the server has none, with a live 3D viewer on
// hover.
//
// The viewers are imported when first needed (viewers.js); when one cannot
// be loaded the card keeps its label.
import { assetFileUrl, thumbnailUrl } from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { asList, categoryLabel, formatBytes, likeClass, likeLabel, modelExt } from '../lib/format.js';
import { viewer3d } from '../viewers.js';
import { cachedSnapshot, hasSnapshot, takeSnapshot } from './snapshots.js';
import { thumbHtml, watchThumbnail } from './thumbs.js';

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
// when `selected`; a click (not a drag) calls onClick(asset, event). The
// card is named by the file name and is out of the tab order until the
// gallery makes it its tab stop; the controls inside it stay out of the tab
// order, so that the gallery is one Tab stop. It is a group, not a button,
// since it holds controls of its own (play, the select check box). With
// `row` it is a row of the list view's table instead: a cell per column
// of the table's head (list-table.js), in its order.
export function buildCard(asset, { selectable, selected, onClick, row = false }) {
  const card = document.createElement('div');
  card.className = 'card';
  card.dataset.assetId = asset.id;
  card.tabIndex = -1;
  card.setAttribute('role', row ? 'row' : 'group');
  card.setAttribute('aria-label', asset.original_name || '');
  if (selected) card.classList.add('selected');
  card.innerHTML = row ? rowHtml(asset, selectable, selected) : cardHtml(asset, selectable, selected);

  card.querySelectorAll('button, a, video, audio').forEach((node) => (node.tabIndex = -1));

  let down = null;
  card.addEventListener('pointerdown', (e) => {
    down = { x: e.clientX, y: e.clientY };
  });
  // A Shift-click selects a range of cards, not the page's text.
  card.addEventListener('mousedown', (e) => {
    if (e.shiftKey) e.preventDefault();
  });
  card.addEventListener('click', (e) => {
    const start = down;
    down = null;
    if (start && (Math.abs(e.clientX - start.x) > CLICK_SLOP_PX || Math.abs(e.clientY - start.y) > CLICK_SLOP_PX)) {
      return;
    }
    onClick(asset, e);
  });

  const thumb = card.querySelector('.thumb');
  settleThumbnail(thumb, asset);
  if (asset.category === '3d') attachHoverViewer3D(thumb, asset);
  if (asset.category === 'video' || asset.category === 'audio') attachThumbPlayButton(thumb, asset);
  return card;
}

function cardHtml(asset, selectable, selected) {
  return (
    (selectable ? selectBoxHtml(asset, selected) : '') +
    `<div class="thumb">${thumbHtml(asset)}</div>` +
    `<div class="name" title="${escapeHtml(asset.original_name)}">${escapeHtml(asset.original_name)}</div>` +
    `<div class="tags">${escapeHtml(asList(asset.tags).join(', '))}</div>` +
    `<div class="like-state ${likeClass(asset.liked)}">${likeLabel(asset.liked)}</div>`
  );
}

// The cells of a list row: the select box (when selectable), thumbnail,
// name, type, size, date of upload, tags and rating.
function rowHtml(asset, selectable, selected) {
  const name = escapeHtml(asset.original_name);
  const uploaded = asset.created_at ? escapeHtml(asset.created_at) : '';
  return (
    (selectable ? `<div class="cell-select" role="cell">${selectBoxHtml(asset, selected)}</div>` : '') +
    `<div class="thumb" role="cell">${thumbHtml(asset)}</div>` +
    `<div class="name" role="cell" title="${name}">${name}</div>` +
    `<div class="type" role="cell">${escapeHtml(categoryLabel(asset.category))}</div>` +
    `<div class="size" role="cell">${Number.isFinite(asset.size) ? formatBytes(asset.size) : ''}</div>` +
    `<div class="uploaded" role="cell"><time datetime="${uploaded}">${escapeHtml(localDay(asset.created_at))}</time></div>` +
    `<div class="tags" role="cell">${escapeHtml(asList(asset.tags).join(', '))}</div>` +
    `<div class="like-state ${likeClass(asset.liked)}" role="cell">${likeLabel(asset.liked)}</div>`
  );
}

function selectBoxHtml(asset, selected) {
  return `<input type="checkbox" class="card-select" tabindex="-1" aria-label="${escapeHtml(asset.original_name)}"${
    selected ? ' checked' : ''
  }>`;
}

// The day of a time of upload in the browser's time zone, "YYYY-MM-DD" (the
// day the month groups count it in); empty when it is missing or unreadable.
function localDay(iso) {
  const d = iso ? new Date(iso) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Watches the server's thumbnail. When the server has none, a video shows
// its first frame and a 3D model or DXF drawing its snapshot, taken here
// unless this page took it already.
function settleThumbnail(thumb, asset) {
  const img = thumb.querySelector('.thumb-img');
  const cached = hasSnapshot(asset) ? cachedSnapshot(asset) : undefined;
  if (cached) {
    // Replaced before the card joins the page, so the server is not asked.
    if (img) img.remove();
    thumb.prepend(snapshotImg(asset, cached));
    thumb.querySelectorAll('.thumb-label').forEach((label) => label.remove());
    return;
  }
  const failed = () => {
    if (asset.category === 'video') {
      const video = thumb.querySelector('video');
      if (video) primeVideoFrame(video);
    } else if (hasSnapshot(asset)) {
      takeSnapshot(asset)
        .then((dataUrl) => {
          const label = thumb.querySelector('.thumb-label');
          if (label) label.replaceWith(snapshotImg(asset, dataUrl));
        })
        .catch(() => {
          // A file that cannot be rendered keeps its label.
        });
    }
  };
  if (img) watchThumbnail(img, asset, failed);
  else failed(); // known missing: the fallback is drawn already
}

function snapshotImg(asset, dataUrl) {
  const img = document.createElement('img');
  img.src = dataUrl;
  img.alt = asset.original_name || '';
  return img;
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
// media again and rewinds it. A video card that shows the server's
// thumbnail has no player: the first press makes one over the thumbnail,
// and a pause or the end removes it again, so the file loads only when the
// user asks to play it.
function attachThumbPlayButton(thumb, asset) {
  const button = thumb.querySelector('.thumb-play');
  if (!button) return;
  let media = null;
  let madeHere = false;
  const reset = () => {
    button.textContent = '▶';
    button.classList.remove('playing');
    if (!media) return; // the end of playback pauses first, then ends
    if (madeHere) {
      media.remove();
      media = null;
      return;
    }
    media.muted = true;
    media.currentTime = 0;
  };
  const takeMedia = () => {
    media = thumb.querySelector('video, audio');
    madeHere = !media;
    if (madeHere) {
      media = videoPlayer(asset);
      button.before(media);
    }
    media.addEventListener('play', () => {
      button.textContent = '❚❚';
      button.classList.add('playing');
    });
    media.addEventListener('pause', reset);
    media.addEventListener('ended', reset);
  };
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    if (!media) takeMedia();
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
}

// A player for the asset's video, laid over its thumbnail, which it shows
// as its poster until the first frame arrives.
function videoPlayer(asset) {
  const video = document.createElement('video');
  video.className = 'thumb-player';
  video.src = assetFileUrl(asset);
  video.poster = thumbnailUrl(asset);
  video.playsInline = true;
  return video;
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

// A live viewer runs over the thumbnail while the pointer is over it; the
// resting content (image, snapshot or label) is hidden meanwhile and shows
// again at once when the pointer leaves. A teardown always waits for the
// viewer's start to complete. Until the viewer module has loaded, a hover
// only asks for it; once it has, the hover starts the live view, unless the
// pointer has left meanwhile.
function attachHoverViewer3D(thumb, asset) {
  const rest = document.createElement('div');
  rest.className = 'thumb-rest';
  rest.append(...thumb.childNodes);
  thumb.append(rest);
  let live = null; // the live viewer's container while the pointer is over it
  let pending = null; // promise of the live viewer's teardown
  let over = false; // the pointer is over the thumbnail

  const stop = () => {
    if (!pending) return;
    const p = pending;
    pending = null;
    activeHoverViewers.delete(stop);
    p.then((teardown) => {
      if (typeof teardown === 'function') teardown();
    }).catch(() => {});
  };

  const begin = (viewer) => {
    if (!over || pending || !viewer || !thumb.isConnected) return;
    rest.hidden = true;
    live = document.createElement('div');
    live.className = 'thumb-live';
    thumb.append(live);
    const container = live;
    pending = Promise.resolve().then(() =>
      viewer.initViewer3D(container, assetFileUrl(asset), modelExt(asset.original_name), { controls: false })
    );
    activeHoverViewers.add(stop);
  };

  thumb.addEventListener('pointerenter', () => {
    over = true;
    viewer3d().then(begin);
  });
  thumb.addEventListener('pointerleave', () => {
    over = false;
    if (!pending) return;
    stop();
    live.remove();
    live = null;
    rest.hidden = false;
  });
}
