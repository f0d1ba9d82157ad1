// Pictures the browser renders for cards whose files the server cannot
// picture by itself (3D models, DXF drawings, CNC programs' toolpaths), and
// their one trip to the server, which keeps them as the assets' thumbnails
// for every later view.
//
// Rules:
// 1. A card asks for a snapshot only after the server answered that it has
//    no thumbnail for the asset's current version.
// 2. A snapshot is kept in `cache` under its thumbnail URL, which
//    names the asset and its version, for the life of the page: a redraw
//    shows it at once, and a new version never meets an old snapshot.
// 3. Each snapshot is sent at most once per page and asset version, whatever
//    the outcome; a failed send leaves a console warning and nothing else.
// 4. The renderers are the viewer modules, imported when first needed
//    (viewers.js); when one cannot be loaded, the snapshot is refused and
//    the card keeps its label.
import { assetFileUrl, putThumbnail, thumbnailUrl } from '../api.js';
import { modelExt } from '../lib/format.js';
import { viewer3d, viewerDxf } from '../viewers.js';

// The size of every snapshot, in pixels: the cards' 4:3 box, large enough
// for the tallest grid box.
const SNAPSHOT_WIDTH = 320;
const SNAPSHOT_HEIGHT = 240;

// The ground of every snapshot: a neutral slate between the two themes'
// backgrounds, so that a card is no light box in the dark theme nor a black
// one in the light theme. A 3D snapshot is rendered on a transparent
// canvas; the server stores thumbnails without transparency, so the model
// is laid on this ground before it is shown or sent, and looks the same on
// every later view. A drawing's lines on it are a light blue.
const SNAPSHOT_BACKGROUND = '#4a525c';
const SNAPSHOT_STROKE = '#8cc4ff';

// Thumbnail URL -> PNG data URL of the snapshots this page has (rule 2).
const cache = new Map();

// Thumbnail URLs of the snapshots this page has sent (rule 3).
const sent = new Set();

// The snapshot of the asset's current version that this page already has,
// or undefined.
export function cachedSnapshot(asset) {
  return cache.get(thumbnailUrl(asset));
}

// Whether a snapshot can be rendered for the asset's kind of file.
export function hasSnapshot(asset) {
  return asset.category === '3d' || asset.category === 'dxf' || asset.category === 'cnc';
}

// Snapshots being rendered, by thumbnail URL, so that two cards of one
// asset (grouped by project) render it once.
const rendering = new Map();

// Renders the asset's file as a PNG data URL, keeps it and sends it to the
// server once. Rejects when the file cannot be rendered.
export function takeSnapshot(asset) {
  const key = thumbnailUrl(asset);
  if (!rendering.has(key)) {
    const done = render(asset).then((dataUrl) => {
      cache.set(key, dataUrl);
      sendOnce(asset, dataUrl);
      return dataUrl;
    });
    rendering.set(key, done);
    // Ignoring the outcome here on purpose: every caller handles its own.
    done.catch(() => {}).finally(() => rendering.delete(key));
  }
  return rendering.get(key);
}

async function render(asset) {
  const url = assetFileUrl(asset);
  // The 3D viewer draws a CNC program's toolpath from its extension.
  const model = asset.category === '3d' || asset.category === 'cnc';
  const viewer = model ? await viewer3d() : asset.category === 'dxf' ? await viewerDxf() : null;
  if (!viewer) throw new Error('no renderer for ' + asset.category);
  if (model) {
    const ext = modelExt(asset.original_name);
    return onBackground(await viewer.captureSnapshot(url, ext, SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT));
  }
  return viewer.captureSnapshot(url, SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT, {
    background: SNAPSHOT_BACKGROUND,
    stroke: SNAPSHOT_STROKE,
  });
}

function sendOnce(asset, dataUrl) {
  const key = thumbnailUrl(asset);
  if (sent.has(key)) return;
  sent.add(key);
  putThumbnail(asset, dataUrlBlob(dataUrl)).catch((err) => {
    console.warn('thumbnail not stored for ' + asset.original_name + ': ' + err.message);
  });
}

// The picture of a PNG data URL laid on the snapshot ground, as a PNG data
// URL of the same size.
async function onBackground(dataUrl) {
  const picture = new Image();
  picture.src = dataUrl;
  await picture.decode();
  const canvas = document.createElement('canvas');
  canvas.width = picture.naturalWidth;
  canvas.height = picture.naturalHeight;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = SNAPSHOT_BACKGROUND;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(picture, 0, 0);
  return canvas.toDataURL('image/png');
}

// The bytes of a base64 data URL as a Blob of its media type.
export function dataUrlBlob(dataUrl) {
  const comma = dataUrl.indexOf(',');
  const type = dataUrl.slice(dataUrl.indexOf(':') + 1, comma).replace(/;base64$/, '');
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}
