// The detail panel's preview of the asset's file, and the "Dimensions /
// duration" fact that the browser learns once the preview has loaded.
import { assetFileUrl } from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { categoryLabel, modelExt } from '../lib/format.js';

// The preview markup by category. 3D and DXF get empty mounts that their
// viewers fill.
export function renderPreview(asset) {
  const url = escapeHtml(assetFileUrl(asset));
  switch (asset.category) {
    case 'video':
      return `<video class="preview" src="${url}" controls></video>`;
    case 'audio':
      return `<audio class="preview" src="${url}" controls></audio>`;
    case '2d':
    case 'image':
      return `<img class="preview" src="${url}" alt="${escapeHtml(asset.original_name)}">`;
    case '3d':
      return '<div id="viewer3d-mount" class="viewer3d"></div>';
    case 'dxf':
      return '<div id="viewerdxf-mount" class="viewer3d"></div>';
    default:
      return `<div class="thumb">${escapeHtml(categoryLabel(asset.category))}</div>`;
  }
}

// Writes the preview's size or duration into `meta` once known: "800 ×
// 600px" for an image, "1920 × 1080px, 12.5s" for a video, "12.5s" for
// audio. Other previews leave it as it is.
export function fillDynamicMeta(preview, meta) {
  if (!preview || !meta) return;
  if (preview.tagName === 'IMG') {
    const show = () => {
      if (preview.naturalWidth) meta.textContent = `${preview.naturalWidth} × ${preview.naturalHeight}px`;
    };
    preview.addEventListener('load', show);
    if (preview.complete) show();
  } else if (preview.tagName === 'VIDEO') {
    preview.addEventListener('loadedmetadata', () => {
      meta.textContent = `${preview.videoWidth} × ${preview.videoHeight}px, ${preview.duration.toFixed(1)}s`;
    });
  } else if (preview.tagName === 'AUDIO') {
    preview.addEventListener('loadedmetadata', () => {
      meta.textContent = `${preview.duration.toFixed(1)}s`;
    });
  }
}

// Starts the viewer that fills a 3D or DXF mount inside `panel`, when the
// viewer's module loaded (its entry point is looked up on the page's global
// object now). Failures show the viewer's own text. Returns the promise of
// the 3D viewer's teardown, or null.
export function startViewer(asset, panel) {
  if (asset.category === '3d' && typeof window.initViewer3D === 'function') {
    const started = Promise.resolve().then(() =>
      window.initViewer3D(panel.querySelector('#viewer3d-mount'), assetFileUrl(asset), modelExt(asset.original_name), {
        controls: true,
      })
    );
    started.catch(() => {});
    return started;
  }
  if (asset.category === 'dxf' && typeof window.initViewerDxf === 'function') {
    Promise.resolve()
      .then(() => window.initViewerDxf(panel.querySelector('#viewerdxf-mount'), assetFileUrl(asset)))
      .catch(() => {});
  }
  return null;
}
