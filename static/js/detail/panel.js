// The asset detail panel: preview, facts, rating, the editable fields saved
// together by Save, navigation through the gallery, and the four sub-panels.
//
// Rules:
// 1. At most one panel is open. While it is open exactly one page-leave
//    guard is registered, the one of the panel shown; closing or opening
//    another removes it and tears down the panel's 3D viewer.
// 2. The panel has unsaved changes when a field, the sorted tags or the
//    sorted ticked projects differ from the values it opened with.
// 3. The record is a snapshot taken at opening; the rating and Save update
//    it in place (Save leaves the panel as it is, focus and open sections
//    included, showing the values the server answered). Reload, a new
//    version and a restore reopen the panel with the record the server
//    answered.
// 4. The open panel is a modal dialog (lib/modal.js): the focus moves into
//    it on opening and stays inside while Prev, Next, Save or a link
//    replaces it; on closing it lands on the card of the asset shown last
//    (`closed(id)`, given to mountDetail). Escape closes without force;
//    ArrowLeft and ArrowRight step like Prev and Next unless the focus is in
//    a field that uses those keys.
// 5. The panel is three parts: the Prev/Next bar, the body that scrolls,
//    and the footer with Save, Cancel, Delete and Reload, always in view.
//    The preview takes the height the window offers, beside the details on
//    wide screens (the layout is app.css's).
import * as api from '../api.js';
import { loadAssets, loadTags } from '../catalogue.js';
import { createTagChipEditor } from '../lib/chip-editor.js';
import { el, escapeHtml } from '../lib/dom.js';
import { isTextField, openModal, tabbables } from '../lib/modal.js';
import { asList, formatBytes, formatDate, likeActiveClass, sameList } from '../lib/format.js';
import { clearNotice, runAction, showDone, showError } from '../lib/notice.js';
import { closeLightbox, openLightbox } from '../lightbox.js';
import { recordFor } from '../records.js';
import { getState } from '../store.js';
import * as distributions from './distributions.js';
import * as links from './links.js';
import * as notes from './notes.js';
import { fillDynamicMeta, renderPreview, startViewer } from './preview.js';
import * as versions from './versions.js';

const DISCARD_QUESTION = 'Discard unsaved changes to this asset?';

let overlay = null;
let panel = null;
// The open panel's page-leave guard, unsaved-changes test and pending 3D
// viewer teardown; null while no panel is open.
let current = null;
let dialog = null; // the modal handle while a panel is open
let lastShownId = null; // the asset the panel showed last
let onClosed = () => {};
let onChanged = () => {};
let linkOf = () => location.href;

// `closed(id)` runs after the panel closed, with the id of the asset it
// showed last, to put the focus back in the page; `changed()` after it
// opened, showed another asset or closed; `link(id)` gives the address
// that opens the asset, for "Copy link".
export function mountDetail({ closed, changed, link } = {}) {
  if (closed) onClosed = closed;
  if (changed) onChanged = changed;
  if (link) linkOf = link;
  overlay = el('detail-overlay');
  panel = el('detail-panel');
  // Only a press that starts and ends on the backdrop closes the panel, so
  // that selecting text in a field and releasing outside the panel does not.
  let backdropPress = false;
  overlay.addEventListener('pointerdown', (e) => {
    backdropPress = e.target === overlay;
  });
  overlay.addEventListener('click', (e) => {
    const pressed = backdropPress;
    backdropPress = false;
    if (pressed && e.target === overlay) closeDetail(false);
  });
}

// Opens the panel for an asset record, replacing any open panel without
// asking about its unsaved changes.
export function openDetail(asset) {
  const focusedId = panel.contains(document.activeElement) ? document.activeElement.id : '';
  releasePanel();
  panel.innerHTML = detailHtml(asset);
  overlay.classList.remove('hidden');
  if (!dialog) dialog = openModal(overlay, { onKey: onPanelKey });
  lastShownId = asset.id;
  const disposeViewer = startViewer(asset, panel);

  const preview = panel.querySelector('.preview');
  fillDynamicMeta(preview, el('meta-dynamic'), asset);
  if (preview && preview.tagName === 'IMG' && !preview.classList.contains('pdf-page')) {
    preview.classList.add('zoomable');
    preview.addEventListener('click', () =>
      openLightbox(preview.src, asset.original_name, api.thumbnailUrl(asset), { step: stepInLightbox, size: asset.size })
    );
  }

  const opening = fillFields(asset);
  const editor = createTagChipEditor({
    chipsEl: el('tag-chips'),
    inputEl: el('tag-input'),
    suggestListEl: el('tag-suggest-list'),
    initialTags: asList(asset.tags),
    vocabulary: () => getState().allTags,
  });

  links.mount(panel, asset, {
    open(target) {
      openDetail(target);
    },
  });
  notes.mount(panel, asset);
  distributions.mount(panel, asset);
  versions.mount(panel, asset, { replaced: (updated) => reopenReplaced(asset, updated) });

  const isDirty = () =>
    el('edit-description').value !== opening.description ||
    el('edit-license').value !== opening.license ||
    el('edit-source').value !== opening.source ||
    !sameList(editor.getTags().sort(), opening.tags) ||
    !sameList(checkedProjectIds(opening.unlistedProjectIds).sort(), opening.projectIds);

  wireButtons(asset, editor, opening, isDirty);

  const guard = (e) => {
    if (isDirty()) {
      e.preventDefault();
      e.returnValue = '';
    }
  };
  window.addEventListener('beforeunload', guard);
  current = { guard, isDirty, disposeViewer, step: (delta) => stepFrom(asset, delta, isDirty) };
  focusIn(focusedId);
  onChanged();
}

// The asset the open panel shows, or null while it is closed.
export function shownAssetId() {
  return dialog ? lastShownId : null;
}

// The control that had the focus before the panel was replaced keeps it
// when the new panel has it too (Next pressed again and again); otherwise
// the focus goes to the panel's first control.
function focusIn(focusedId) {
  const same = focusedId ? el(focusedId) : null;
  dialog.focus(same && tabbables(panel).includes(same) ? same : undefined);
}

function onPanelKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    closeDetail(false);
    return;
  }
  if ((e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  if (isTextField(e.target) || e.target.closest('video, audio') || !current) return;
  e.preventDefault();
  current.step(e.key === 'ArrowLeft' ? -1 : 1);
}

// Left and Right in the lightbox over the panel's image: the panel steps,
// and the lightbox shows the new asset when it is an image too.
async function stepInLightbox(delta) {
  if (!current) return;
  closeLightbox();
  await current.step(delta);
  const preview = panel.querySelector('img.preview.zoomable');
  if (preview) preview.click();
}

// Replaces the panel with the previous (delta -1) or next (+1) asset of the
// gallery's drawing order, wrapping around, after asking about unsaved
// changes. Nothing happens when the panel was closed or replaced while the
// record was read.
async function stepFrom(asset, delta, isDirty) {
  const order = getState().order;
  if (order.length <= 1) return;
  if (isDirty() && !confirm(DISCARD_QUESTION)) return;
  const place = order.placeOf(asset.id);
  if (place < 0) return;
  const shown = current;
  const nav = panel.querySelector('.actions-nav');
  clearNotice(nav);
  let next;
  try {
    next = await recordFor(order.idAt((place + delta + order.length) % order.length));
  } catch (err) {
    if (current === shown) showError(nav, err);
    return;
  }
  if (!next) return; // deleted elsewhere meanwhile; the next reload drops it
  if (current !== shown) return;
  openDetail(next);
}

// Closes the panel. Without force it first asks about unsaved changes and
// stays open when the user declines. Returns whether the panel closed.
export function closeDetail(force) {
  if (!force && current && current.isDirty() && !confirm(DISCARD_QUESTION)) return false;
  releasePanel();
  overlay.classList.add('hidden');
  panel.innerHTML = '';
  if (dialog) {
    dialog.close(false);
    dialog = null;
    onClosed(lastShownId);
    onChanged();
  }
  return true;
}

// Removes the open panel's page-leave guard and tears down its 3D viewer
// once the viewer's start has completed, without asking anything.
function releasePanel() {
  if (!current) return;
  const { guard, disposeViewer } = current;
  current = null;
  window.removeEventListener('beforeunload', guard);
  if (disposeViewer) {
    disposeViewer
      .then((teardown) => {
        if (typeof teardown === 'function') teardown();
      })
      .catch(() => {});
  }
}

// The asset's file changed (reload, new version, restore): the gallery
// reloads, and the panel reopens with the new record. Cached pictures are
// kept by version, so a new version or a restore leaves none stale.
// The sections open before stay open.
async function reopenReplaced(asset, updated) {
  await loadAssets();
  const open = Array.from(panel.querySelectorAll('details.detail-section'), (d) => d.open);
  openDetail(updated);
  panel.querySelectorAll('details.detail-section').forEach((d, i) => {
    if (open[i]) d.open = true;
  });
}

// Fills the fields through their values and reads the opening values back
// from them: markup would drop a leading line break of the description, and
// the fields turn CR LF into LF and strip line breaks from one-line texts,
// which must not count as an unsaved change.
function fillFields(asset) {
  el('edit-description').value = asset.description || '';
  el('edit-license').value = asset.license || '';
  el('edit-source').value = asset.source || '';
  return fillFieldsOpening(asset);
}

// The values the panel's fields hold for `asset` as they were just filled.
function fillFieldsOpening(asset) {
  const projectIds = asList(asset.project_ids);
  return {
    description: el('edit-description').value,
    license: el('edit-license').value,
    source: el('edit-source').value,
    tags: asList(asset.tags).slice().sort(),
    projectIds: projectIds.slice().sort(),
    unlistedProjectIds: projectIds.filter((id) => !getState().projects.some((p) => p.id === id)),
  };
}

// The panel's project identifiers: the ticked check boxes in panel order,
// then `unlisted`, the asset's memberships in projects that were not loaded
// when the panel opened (made in another tab since). Those have no check box,
// so the user cannot have changed them; they are kept rather than dropped.
function checkedProjectIds(unlisted) {
  return Array.from(panel.querySelectorAll('#detail-projects input[type="checkbox"]'))
    .filter((c) => c.checked)
    .map((c) => c.value)
    .concat(unlisted);
}

// The panel after a Save: it stays as it is (open sections, preview,
// focus), its fields show the record the server answered, and that record
// becomes the one the panel opened with, so nothing counts as unsaved.
function showSaved(asset, updated, editor, opening) {
  Object.assign(asset, updated);
  const put = (id, value) => {
    const field = el(id);
    if (field.value !== value) field.value = value;
  };
  put('edit-description', updated.description || '');
  put('edit-license', updated.license || '');
  put('edit-source', updated.source || '');
  const tags = asList(updated.tags);
  if (!sameList(editor.getTags(), tags)) editor.reset(tags);
  const projectIds = asList(updated.project_ids);
  for (const box of panel.querySelectorAll('#detail-projects input[type="checkbox"]')) {
    box.checked = projectIds.includes(box.value);
  }
  Object.assign(opening, fillFieldsOpening(updated));
  const projects = panel.querySelector('#detail-projects')?.closest('details')?.querySelector('summary');
  if (projects) projects.textContent = projectsSummary(projectIds.length);
  const updatedAt = el('meta-updated');
  if (updatedAt) updatedAt.textContent = formatDate(updated.updated_at);
}

// Runs `action` from `control`, and gives the focus back to the control
// when the action took it away (a disabled button loses it to the page).
async function keepingFocus(control, action) {
  try {
    return await action();
  } finally {
    const lost = !document.activeElement || document.activeElement === document.body;
    if (lost && control.isConnected) control.focus();
  }
}

function projectsSummary(count) {
  return 'Projects' + (count > 0 ? ' (' + count + ')' : '');
}

function wireButtons(asset, editor, opening, isDirty) {
  const step = (delta) => stepFrom(asset, delta, isDirty);
  const prev = el('nav-prev-asset');
  const next = el('nav-next-asset');
  prev.disabled = next.disabled = getState().order.length <= 1;
  prev.addEventListener('click', () => step(-1));
  next.addEventListener('click', () => step(1));

  const likeButtons = () => panel.querySelectorAll('.actions-like [data-like]');
  likeButtons().forEach((button) => {
    button.addEventListener('click', () => {
      const liked = Number(button.dataset.like);
      if (liked === 0 && asset.liked !== 0 && !confirm('Clear the like/dislike on this asset?')) return;
      runAction(
        button,
        async () => {
          await api.assets.patch(asset.id, { liked });
          asset.liked = liked;
          likeButtons().forEach((b) => b.classList.remove('active-liked', 'active-disliked', 'active-neutral'));
          button.classList.add(likeActiveClass(liked));
          loadAssets();
        },
        { anchor: button.parentElement }
      );
    });
  });

  // A failed change leaves every field as it is, so a second attempt sends
  // what was typed. The footer's buttons share one message line, inside the
  // footer after its last button: a message beside the footer would take
  // the body's height in the panel's column.
  const footer = el('reload-detail');
  const save = el('save-detail');
  save.addEventListener('click', async () => {
    const shown = current;
    const saved = await keepingFocus(save, () =>
      runAction(
        save,
        async () => {
          editor.addTagFromInput();
          const updated = await api.assets.patch(asset.id, {
            description: el('edit-description').value,
            license: el('edit-license').value,
            source: el('edit-source').value,
            tags: editor.getTags(),
            project_ids: checkedProjectIds(opening.unlistedProjectIds),
          });
          if (current === shown) showSaved(asset, updated, editor, opening);
          await loadTags();
          await loadAssets();
        },
        { anchor: footer }
      )
    );
    if (saved && current === shown) showDone(footer);
  });

  el('close-detail').addEventListener('click', () => closeDetail(false));

  const copy = el('copy-link');
  copy.addEventListener('click', () =>
    runAction(copy, async () => {
      await copyText(linkOf(asset.id));
      showDone(copy, 'Copied');
    })
  );

  const remove = el('delete-detail');
  remove.addEventListener('click', () => {
    if (!confirm('Delete "' + asset.original_name + '"? This cannot be undone.')) return;
    runAction(
      remove,
      async () => {
        await api.assets.remove(asset.id);
        await loadAssets();
        closeDetail(true);
      },
      { anchor: footer }
    );
  });

  const reload = el('reload-detail');
  reload.addEventListener('click', () =>
    runAction(reload, async () => reopenReplaced(asset, await api.assets.reload(asset.id)), { anchor: footer })
  );
}

// Puts the text on the clipboard; where the page may not write there, a
// field holding it is selected for the browser's own copy.
async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.className = 'sr-only';
  panel.appendChild(field);
  field.select();
  const copied = document.execCommand('copy');
  field.remove();
  if (!copied) throw new Error('the browser did not copy the link');
}

// One labelled check box per loaded project, ticked for `selectedIds`.
function projectCheckboxes(selectedIds) {
  const ids = asList(selectedIds);
  return getState().projects
    .map(
      (p) =>
        `<label class="project-check"><input type="checkbox" value="${escapeHtml(p.id)}"${
          ids.includes(p.id) ? ' checked' : ''
        }> ${escapeHtml(p.name)}</label>`
    )
    .join('');
}

function likeButtonHtml(asset, value, text) {
  let cls = 'like-btn';
  if (asset.liked === value) cls += ' ' + likeActiveClass(value);
  return `<button type="button" class="${cls}" data-like="${value}">${text}</button>`;
}

function detailHtml(asset) {
  const projectCount = asList(asset.project_ids).length;
  return `
    <div class="actions actions-nav">
      <button type="button" id="nav-prev-asset">‹ Prev</button>
      <button type="button" id="nav-next-asset">Next ›</button>
    </div>
    <div class="detail-body">
      <div class="detail-media"><div class="preview-wrap">${renderPreview(asset)}</div></div>
      <div class="detail-info">
        <h2 id="detail-title">${escapeHtml(asset.original_name)}</h2>
        <dl class="meta-grid">
          <dt>Category</dt><dd>${escapeHtml(asset.category)}</dd>
          <dt>MIME type</dt><dd>${escapeHtml(asset.mime_type)}</dd>
          <dt>Size</dt><dd>${escapeHtml(formatBytes(asset.size || 0))}</dd>
          <dt>Dimensions / duration</dt><dd id="meta-dynamic">—</dd>
          <dt>Uploaded</dt><dd>${escapeHtml(formatDate(asset.created_at))}</dd>
          <dt>Last updated</dt><dd id="meta-updated">${escapeHtml(formatDate(asset.updated_at))}</dd>
        </dl>
        <div class="actions">
          <a class="button" href="${escapeHtml(api.assetFileUrl(asset))}" download="${escapeHtml(asset.original_name)}">Download</a>
          <button type="button" id="copy-link" title="Copy the address that opens this asset in this view">Copy link</button>
        </div>
        <div class="actions actions-like">
          ${likeButtonHtml(asset, 1, 'Like')}${likeButtonHtml(asset, -1, 'Dislike')}${likeButtonHtml(asset, 0, 'Clear like')}
        </div>
        <label class="field-label" for="edit-description">Description</label>
        <textarea id="edit-description" rows="3"></textarea>
        <div class="field-label">Tags
          <div id="tag-chips" class="tag-chips"></div>
          <div class="tag-input-wrap">
            <label for="tag-input" class="sr-only">Tags</label>
            <input type="text" id="tag-input" placeholder="add a tag, press Enter"
                   autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false">
            <ul id="tag-suggest-list" class="suggest-list hidden"></ul>
          </div>
        </div>
        <details class="detail-section">
          <summary>License &amp; source</summary>
          <label class="field-label" for="edit-license">License</label>
          <input type="text" id="edit-license" placeholder="e.g. CC-BY-4.0, royalty-free, personal use only...">
          <label class="field-label" for="edit-source">Source</label>
          <input type="text" id="edit-source" placeholder="URL where this was bought/downloaded from">
        </details>
        <details class="detail-section">
          <summary>${projectsSummary(projectCount)}</summary>
          <div id="detail-projects">${projectCheckboxes(asset.project_ids)}</div>
        </details>${links.sectionHtml(asset)}${notes.sectionHtml()}${distributions.sectionHtml()}${versions.sectionHtml()}
      </div>
    </div>
    <div class="actions actions-footer">
      <button type="button" id="save-detail">Save</button>
      <button type="button" id="close-detail">Cancel</button>
      <button type="button" id="delete-detail" class="danger">Delete</button>
      <button type="button" id="reload-detail" title="Re-read the category from the file name">Reload</button>
    </div>`;
}
