// Thumbnail markup for gallery cards and link suggestions, and the watch
// that settles a thumbnail once the server's image has loaded or failed.
// The markup depends only on the asset and on the thumbnails this page
// found missing; every catalogue text goes through escapeHtml.
//
// Rules:
// 1. Every thumbnail starts as the server's image (`img.thumb-img`, lazy,
//    decoded off the main thread) plus resting content that downloads
//    nothing: a label of class `thumb-label` for kinds without a picture of
//    their own, and the play button for video and audio. The style sheet
//    keeps the image hidden over the whole box until it has loaded (class
//    `loaded`); the box has a fixed size, so nothing moves when it arrives.
// 2. Loaded, the image shows and the label goes. Failed (the server has no
//    thumbnail), the image is replaced by `fallbackThumbHtml`: what the
//    client drew before the server made thumbnails, except that a video is
//    never preloaded beyond its metadata.
// 3. Cards never load a video file until the user asks to play it, unless
//    the server has no thumbnail for it (rule 2).
// 4. A thumbnail the server did not have is not asked for again by this
//    page: redrawn, the thumbnail starts from its fallback.
import { assetFileUrl, thumbnailUrl } from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { categoryLabel } from '../lib/format.js';

const PLAY_BUTTON = '<button type="button" class="thumb-play" aria-label="Play with sound">▶</button>';

// Thumbnail URLs that failed to load in this page (rule 4).
const missing = new Set();

// The server's thumbnail image of the asset, or its fallback when this page
// found it missing.
function thumbImgHtml(asset) {
  const url = thumbnailUrl(asset);
  if (missing.has(url)) return fallbackThumbHtml(asset);
  return `<img class="thumb-img" src="${escapeHtml(url)}" alt="${escapeHtml(asset.original_name)}" loading="lazy" decoding="async">`;
}

// The label shown until (or instead of) a picture, or '' for kinds whose
// fallback is a picture of the file itself.
function labelHtml(asset) {
  switch (asset.category) {
    case '2d':
    case 'image':
    case 'video':
      return '';
    case 'audio':
      return '<span class="thumb-label thumb-audio-label">AUDIO</span>';
    case '3d':
      return '<span class="thumb-label">3D</span>';
    default:
      return `<span class="thumb-label">${escapeHtml(categoryLabel(asset.category))}</span>`;
  }
}

// A card's thumbnail: the image, the label, and for video and audio the
// play button (audio with its player, which loads nothing until played;
// a video's player is made on demand).
export function thumbHtml(asset) {
  const html = thumbImgHtml(asset) + labelHtml(asset);
  if (asset.category === 'video') return html + PLAY_BUTTON;
  if (asset.category === 'audio') {
    return html + `<audio src="${escapeHtml(assetFileUrl(asset))}" preload="none"></audio>${PLAY_BUTTON}`;
  }
  return html;
}

// A thumbnail without playback (the link picker's).
export function staticThumbHtml(asset) {
  return thumbImgHtml(asset) + labelHtml(asset);
}

// What replaces the image when the server has no thumbnail: images scaled
// from the file itself, a video as a still of its first frame, nothing for
// the rest (their label stays).
export function fallbackThumbHtml(asset) {
  const url = escapeHtml(assetFileUrl(asset));
  switch (asset.category) {
    case '2d':
    case 'image':
      return `<img src="${url}" alt="${escapeHtml(asset.original_name)}" loading="lazy" decoding="async">`;
    case 'video':
      return `<video src="${url}" muted preload="metadata" playsinline></video>`;
    default:
      return '';
  }
}

// Follows the thumbnail image `img` of `asset` (rules 2 and 4) and calls
// `failed()` after the fallback is in place. Attach it in the same task that
// created the image, before its load can settle.
export function watchThumbnail(img, asset, failed = () => {}) {
  img.addEventListener('load', () => {
    img.classList.add('loaded');
    img.parentElement?.querySelectorAll('.thumb-label').forEach((label) => label.remove());
  });
  img.addEventListener('error', () => {
    missing.add(thumbnailUrl(asset));
    img.insertAdjacentHTML('afterend', fallbackThumbHtml(asset));
    img.remove();
    failed();
  });
}
