// The detail panel's preview of the asset's file, and the "Dimensions /
// duration" fact that the browser learns once the preview has loaded.
import { assetFileUrl, fileStart, thumbnailUrl } from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { categoryLabel, modelExt } from '../lib/format.js';
import { isGcodeFormat } from '../lib/gcode.js';
import { svgSize } from '../lib/svg-size.js';
import { viewer3d, viewerDxf } from '../viewers.js';
import { isTextAsset, mountTextPreview, textPreviewHtml } from './text-preview.js';

// Whether the asset is a G-code program, shown as a toolpath: the server's
// CNC category, or a file of no known kind with a G-code extension (".tap").
function isToolpath(asset) {
  return (asset.category === 'cnc' || asset.category === 'other') && isGcodeFormat(modelExt(asset.original_name));
}

export function isPdf(asset) {
  return asset.mime_type === 'application/pdf' || /\.pdf$/i.test(asset.original_name || '');
}

const SVG_HEAD_BYTES = 65536;

function isSvg(asset) {
  return asset.mime_type === 'image/svg+xml' || /\.svg$/i.test(asset.original_name || '');
}

// The preview markup by category. 3D, DXF, toolpaths and text get empty
// mounts that their viewers fill; a G-code program gets both its toolpath
// and its text. A PDF shows its first page as the server pictured it for
// the gallery (its label when the server has no picture of it).
export function renderPreview(asset) {
  const url = escapeHtml(assetFileUrl(asset));
  if (isPdf(asset)) {
    return `<img class="preview pdf-page" src="${escapeHtml(thumbnailUrl(asset))}" alt="${escapeHtml(asset.original_name)}, first page">`;
  }
  if (isToolpath(asset)) {
    return '<div class="preview-stack"><div id="viewer3d-mount" class="viewer3d toolpath-view"></div>' +
      `${textPreviewHtml()}</div>`;
  }
  if (isTextAsset(asset)) return textPreviewHtml();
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
// audio. An SVG gives the size it declares (lib/svg-size.js), read from
// its file, "1920 × 1080 (viewBox)" when only its viewBox has one. Other
// previews leave it as it is.
export function fillDynamicMeta(preview, meta, asset = null) {
  if (!preview || !meta) return;
  if (preview.classList.contains('pdf-page')) {
    preview.addEventListener('error', () => {
      const label = document.createElement('div');
      label.className = 'thumb';
      label.textContent = categoryLabel(asset ? asset.category : 'other');
      preview.replaceWith(label);
    });
  } else if (preview.tagName === 'IMG' && asset && isSvg(asset)) {
    // The root element opens within the file's first bytes.
    fileStart(asset, SVG_HEAD_BYTES)
      .then(({ bytes }) => {
        const size = svgSize(new TextDecoder().decode(bytes));
        if (size && meta.isConnected) {
          meta.textContent = `${size.width} × ${size.height}` + (size.from === 'viewBox' ? ' (viewBox)' : 'px');
        }
      })
      .catch(() => {}); // the fact stays "—": the preview itself shows the failure
  } else if (preview.tagName === 'IMG') {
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

// Starts what fills the preview's mounts inside `panel`: the text of a text
// file, and the 3D or DXF viewer when its module loads (viewers.js).
// Failures show the viewer's own text. Returns the promise of the viewer's
// teardown (of nothing when the module cannot be loaded), or null.
export function startViewer(asset, panel) {
  const textMount = panel.querySelector('#text-preview-mount');
  if (textMount) mountTextPreview(textMount, asset);
  const model = asset.category === '3d' || isToolpath(asset);
  if (model) {
    const mount = panel.querySelector('#viewer3d-mount');
    const options = { controls: asset.category === '3d' };
    return started(viewer3d(), (v) => v.initViewer3D(mount, assetFileUrl(asset), modelExt(asset.original_name), options));
  }
  if (asset.category === 'dxf') {
    const mount = panel.querySelector('#viewerdxf-mount');
    return started(viewerDxf(), (v) => v.initViewerDxf(mount, assetFileUrl(asset)));
  }
  return null;
}

function started(loading, start) {
  const done = loading.then((viewer) => (viewer ? start(viewer) : undefined));
  done.catch(() => {});
  return done;
}
