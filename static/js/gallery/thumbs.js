// Thumbnail markup for gallery cards and link suggestions. Pure: every
// catalogue text goes through escapeHtml.
import { assetFileUrl } from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { categoryLabel } from '../lib/format.js';

// A card's thumbnail: playable media for video and audio (with the play
// button), otherwise the static thumbnail.
export function thumbHtml(asset) {
  const url = escapeHtml(assetFileUrl(asset));
  const play = '<button type="button" class="thumb-play" aria-label="Play with sound">▶</button>';
  if (asset.category === 'video') {
    return `<video src="${url}" muted preload="auto" playsinline></video>${play}`;
  }
  if (asset.category === 'audio') {
    return `<span class="thumb-audio-label">AUDIO</span><audio src="${url}" preload="none"></audio>${play}`;
  }
  return staticThumbHtml(asset);
}

// A thumbnail without playback: images scaled, video as a still, labels for
// the rest ("3D" is replaced by a snapshot on cards).
export function staticThumbHtml(asset) {
  const url = escapeHtml(assetFileUrl(asset));
  switch (asset.category) {
    case '2d':
    case 'image':
      return `<img src="${url}" alt="${escapeHtml(asset.original_name)}" loading="lazy">`;
    case 'video':
      return `<video src="${url}" muted preload="metadata" playsinline></video>`;
    case 'audio':
      return '<span class="thumb-audio-label">AUDIO</span>';
    case '3d':
      return '3D';
    default:
      return escapeHtml(categoryLabel(asset.category));
  }
}
