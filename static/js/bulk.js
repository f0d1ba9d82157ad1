// Select mode and the bulk bar: reload, delete, tag or untag, rate, set the
// license of, or add to or remove from a project every selected asset.
//
// Rules:
// 1. A bulk action sends one request per selected asset, in selection
//    order, each awaited before the next (forEachSelected); its button is
//    disabled meanwhile. An action that changes an asset's lists first
//    reads the records it lacks, up to 500 in one request, and skips an
//    asset its change leaves as it is. A failure ends the action there and shows the
//    server's words beside the button; the requests already sent stay done
//    and the gallery is reloaded to show them, but the action's own
//    follow-up (emptying the tag editor or the selection) does not happen.
// 2. Adding or removing tags or a project changes the asset's list as the
//    gallery holds it, so selected assets the current list does not hold
//    are skipped; reload, rating, license and delete act on every selected
//    asset.
// 3. Only select-mode off (the Select button, or Escape in the page), Clear
//    selection, a bulk delete and a multi-file upload empty or replace the
//    selection; other actions keep it.
// 4. Ways into the selection besides clicks in select mode: a Ctrl- or
//    Cmd-click toggles a card, a Shift-click adds the range from the last
//    clicked card, Ctrl+A in the gallery adds every shown asset. Each turns
//    select mode on, so that the bar shows what was selected.
// 5. The selection and select mode are the store's (store.js): this module
//    changes them through its actions and draws the bar from it.
import * as api from './api.js';
import { loadAssets, loadTags } from './catalogue.js';
import { createTagChipEditor } from './lib/chip-editor.js';
import { el, escapeHtml } from './lib/dom.js';
import { asList } from './lib/format.js';
import { isModalOpen, isTextField } from './lib/modal.js';
import { runAction, showDone } from './lib/notice.js';
import { readRecords, recordFor } from './records.js';
import * as store from './store.js';

let tagEditor = null;

export function mountBulk() {
  el('select-mode-toggle').addEventListener('click', store.toggleSelectMode);
  el('bulk-selection-clear').addEventListener('click', store.clearSelection);
  // Escape in the page, outside dialogs and fields, leaves select mode.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || isModalOpen() || isTextField(e.target)) return;
    if (leaveSelectMode()) e.preventDefault();
  });
  el('bulk-reload').addEventListener('click', (e) => bulkAction(e.currentTarget, (id) => api.assets.reload(id)));
  el('bulk-delete').addEventListener('click', deleteSelected);
  el('bulk-tag-apply').addEventListener('click', addTagsToSelected);
  el('bulk-tag-remove').addEventListener('click', removeTagsFromSelected);
  el('bulk-project-apply').addEventListener('click', addProjectToSelected);
  el('bulk-project-remove').addEventListener('click', removeProjectFromSelected);
  el('bulk-license-apply').addEventListener('click', setLicenseOfSelected);
  const more = el('bulk-more');
  more.addEventListener('click', () => {
    const open = more.getAttribute('aria-expanded') !== 'true';
    more.setAttribute('aria-expanded', String(open));
    el('bulk-actions-bar').classList.toggle('more-open', open);
  });
  el('bulk-like').addEventListener('click', (e) => bulkSetLiked(1, e.currentTarget));
  el('bulk-dislike').addEventListener('click', (e) => bulkSetLiked(-1, e.currentTarget));
  el('bulk-like-clear').addEventListener('click', (e) => {
    const n = selectedCount();
    if (n === 0) return;
    if (!confirm('Clear like/dislike on ' + n + ' selected asset(s)?')) return;
    bulkSetLiked(0, e.currentTarget);
  });
  tagEditor = createTagChipEditor({
    chipsEl: el('bulk-tag-chips'),
    inputEl: el('bulk-tag-input'),
    suggestListEl: el('bulk-tag-suggest-list'),
    initialTags: [],
    vocabulary: () => store.getState().allTags,
  });
  store.subscribe(renderBar, ['selectMode', 'selected', 'projects']);
}

// Leaves select mode, emptying the selection, as the Select button does.
// Returns false when select mode was off and nothing was selected.
function leaveSelectMode() {
  const before = store.getState();
  store.leaveSelectMode();
  return store.getState() !== before;
}

const selectedCount = () => store.getState().selected.size;

// The Select button shows select mode; the bar shows in select mode with
// the selection's count, and its project choice, rebuilt while the bar
// shows, keeps its value while that project still exists.
function renderBar({ selectMode, selected, projects }) {
  el('select-mode-toggle').classList.toggle('active', selectMode);
  el('bulk-actions-bar').classList.toggle('hidden', !selectMode);
  el('bulk-selection-count').textContent = selected.size + ' selected';
  if (!selectMode) return;
  const select = el('bulk-project-select');
  const previous = select.value;
  select.innerHTML = projects
    .map((p) => `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)}</option>`)
    .join('');
  if (projects.some((p) => p.id === previous)) select.value = previous;
}

// Sets the rating of every selected asset, shown or not, from `button`.
function bulkSetLiked(liked, button) {
  return bulkAction(button, (id) => api.assets.patch(id, { liked }));
}

function deleteSelected(e) {
  const n = selectedCount();
  if (n === 0) return;
  if (!confirm('Delete ' + n + ' selected asset(s)? This cannot be undone.')) return;
  bulkAction(
    e.currentTarget,
    (id) => api.assets.remove(id),
    () => {
      store.clearSelection();
      return loadAssets();
    }
  );
}

// Each shown selected asset gets its tags followed by the new ones it does
// not have yet, order kept.
async function addTagsToSelected(e) {
  tagEditor.addTagFromInput();
  const newTags = tagEditor.getTags();
  if (newTags.length === 0) return;
  await bulkAction(
    e.currentTarget,
    shownOnly((asset) => {
      const merged = [];
      for (const t of [...asList(asset.tags), ...newTags]) if (!merged.includes(t)) merged.push(t);
      return api.assets.patch(asset.id, { tags: merged });
    }),
    async () => {
      tagEditor.reset([]);
      await loadAssets();
      await loadTags();
    }
  );
}

// Each shown selected asset loses the tags of the editor; an asset that has
// none of them is left alone.
async function removeTagsFromSelected(e) {
  tagEditor.addTagFromInput();
  const gone = tagEditor.getTags();
  if (gone.length === 0) return;
  await bulkAction(
    e.currentTarget,
    shownOnly((asset) => {
      const tags = asList(asset.tags);
      const kept = tags.filter((t) => !gone.includes(t));
      return kept.length === tags.length ? undefined : api.assets.patch(asset.id, { tags: kept });
    }),
    async () => {
      tagEditor.reset([]);
      await loadAssets();
      await loadTags();
    }
  );
}

// Each shown selected asset in the chosen project leaves it.
function removeProjectFromSelected(e) {
  const projectId = el('bulk-project-select').value;
  if (!projectId) return;
  bulkAction(
    e.currentTarget,
    shownOnly((asset) => {
      const ids = asList(asset.project_ids);
      if (!ids.includes(projectId)) return undefined;
      return api.assets.patch(asset.id, { project_ids: ids.filter((id) => id !== projectId) });
    })
  );
}

// Every selected asset gets the license typed (as typed; empty clears it,
// after asking).
function setLicenseOfSelected(e) {
  const license = el('bulk-license').value;
  const n = selectedCount();
  if (n === 0) return;
  if (license.trim() === '' && !confirm('Clear the license of ' + n + ' selected asset(s)?')) return;
  bulkAction(e.currentTarget, (id) => api.assets.patch(id, { license }));
}

// Each shown selected asset gets the chosen project after its own (its list
// is sent unchanged when it already has it).
function addProjectToSelected(e) {
  const projectId = el('bulk-project-select').value;
  if (!projectId) return;
  bulkAction(
    e.currentTarget,
    shownOnly((asset) => {
      const merged = asList(asset.project_ids).slice();
      if (!merged.includes(projectId)) merged.push(projectId);
      return api.assets.patch(asset.id, { project_ids: merged });
    })
  );
}

// Sends send(id) for each selected asset, one after another, in selection
// order. The selection is read once, when the loop starts; a sender made by
// shownOnly first reads the records it lacks, in few requests.
async function forEachSelected(send) {
  const ids = Array.from(store.getState().selected);
  if (send.records) await send.records(ids);
  for (const id of ids) await send(id);
}

// The per-asset sender for actions that change the asset's record: assets
// the current listing does not hold are skipped; send(asset) may answer
// undefined to send nothing.
function shownOnly(send) {
  const shown = (id) => store.getState().index.has(id);
  const each = async (id) => {
    if (!shown(id)) return undefined;
    const asset = await recordFor(id);
    return asset ? send(asset) : undefined;
  };
  each.records = (ids) => readRecords(ids.filter(shown));
  return each;
}

// A bulk action started from `button`: nothing with an empty selection;
// otherwise the requests, then `reload()` (the gallery by default) and the
// bar. A failure can only come from the requests (the loads report their
// own); after it only the gallery is reloaded (rule 1).
async function bulkAction(button, send, reload = loadAssets) {
  if (selectedCount() === 0) return;
  // The message goes under the button's row, which it would split.
  const row = button.closest('.bulk-row') || button;
  const done = await runAction(
    button,
    async () => {
      await forEachSelected(send);
      await reload();
    },
    { anchor: row }
  );
  if (!done) await loadAssets();
  renderBar(store.getState());
  if (done) showDone(row, 'Done');
}
