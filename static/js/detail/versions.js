// The "Versions" section: the asset's older files, which can be previewed,
// downloaded, restored or deleted, and the upload of a new version. A
// failed change shows its reason beside its button; the chosen file stays.
import * as api from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { asList, formatBytes, formatDate } from '../lib/format.js';
import { runAction, showError } from '../lib/notice.js';
import { openLightbox } from '../lightbox.js';

export function sectionHtml() {
  return `
    <details class="detail-section">
      <summary>Versions <span id="asset-current-version"></span></summary>
      <ul id="asset-versions-list" class="sub-list"></ul>
      <div class="asset-versions-add">
        <input type="file" id="asset-version-file">
        <button type="button" id="asset-version-add-btn">Upload as new version</button>
      </div>
    </details>`;
}

// The item of version record `v` of the asset; only images get a Preview.
export function versionHtml(assetId, v) {
  const n = Number(v.version);
  const isImage = String(v.mime_type || '').startsWith('image/');
  return (
    `<li data-version="${n}">` +
    `<span class="asset-version-num">v${n}</span>` +
    `<span class="asset-version-name" title="${escapeHtml(v.original_name)}">${escapeHtml(v.original_name)}</span>` +
    `<span class="asset-version-meta">${escapeHtml(formatBytes(v.size || 0))} · ${escapeHtml(formatDate(v.created_at))}</span>` +
    (isImage ? '<button type="button" class="asset-version-preview">Preview</button>' : '') +
    `<a class="button" href="${api.versionFileUrl(assetId, n)}" download="${escapeHtml(v.original_name)}">Download</a>` +
    '<button type="button" class="asset-version-restore">Restore</button>' +
    '<button type="button" class="asset-version-delete danger">Delete</button></li>'
  );
}

// Loads and draws the versions of `asset` in the section inside `root`.
// `replaced(updated)` follows a new version or a restore with the updated
// record (the whole panel is rebuilt from it). Resolves once the first list
// is drawn, or its failure shown.
export async function mount(root, asset, { replaced }) {
  const list = root.querySelector('#asset-versions-list');
  const fileInput = root.querySelector('#asset-version-file');

  const wire = (li) => {
    const n = Number(li.dataset.version);
    const previewBtn = li.querySelector('.asset-version-preview');
    if (previewBtn) previewBtn.addEventListener('click', () => openLightbox(api.versionFileUrl(asset.id, n), 'v' + n));
    const restoreBtn = li.querySelector('.asset-version-restore');
    restoreBtn.addEventListener('click', () => {
      if (!confirm('Restore v' + n + '? The current file will be kept in history as a new version.')) return;
      runAction(restoreBtn, async () => replaced(await api.versions.restore(asset.id, n)));
    });
    const deleteBtn = li.querySelector('.asset-version-delete');
    deleteBtn.addEventListener('click', () => {
      if (!confirm('Delete v' + n + '? This cannot be undone.')) return;
      runAction(deleteBtn, async () => {
        await api.versions.remove(asset.id, n);
        await refresh();
      });
    });
  };
  const refresh = async () => {
    root.querySelector('#asset-current-version').textContent = '(current: v' + (asset.version || 1) + ')';
    const versions = asList(await api.versions.list(asset.id));
    if (versions.length === 0) {
      list.innerHTML = '<li class="asset-versions-empty">No older versions yet.</li>';
      return;
    }
    list.innerHTML = versions.map((v) => versionHtml(asset.id, v)).join('');
    list.querySelectorAll('li[data-version]').forEach(wire);
  };

  const addBtn = root.querySelector('#asset-version-add-btn');
  addBtn.addEventListener('click', () => {
    const file = fileInput.files && fileInput.files[0];
    if (!file) return;
    runAction(addBtn, async () => {
      const updated = await api.versions.upload(asset.id, file);
      fileInput.value = '';
      await replaced(updated);
    });
  });

  await refresh().catch((err) => showError(list, err));
}
