// Select mode and the bulk bar: reload, delete, tag, rate or add to a
// project every selected asset.
//
// Rules:
// 1. A bulk action sends one request per selected asset, in selection
//    order, each awaited before the next (forEachSelected); its button is
//    disabled meanwhile. A failure ends the action there and shows the
//    server's words beside the button; the requests already sent stay done
//    and the gallery is reloaded to show them, but the action's own
//    follow-up (emptying the tag editor or the selection) does not happen.
// 2. Adding tags or a project merges into the asset as the gallery holds
//    it, so selected assets the current list does not hold are skipped;
//    reload, rating and delete act on every selected asset.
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
import { recordFor } from './records.js';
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
  el('bulk-project-apply').addEventListener('click', addProjectToSelected);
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
// order. The selection is read once, when the loop starts.
async function forEachSelected(send) {
  for (const id of Array.from(store.getState().selected)) await send(id);
}

// The per-asset sender for actions that merge into the asset's record:
// assets the current listing does not hold are skipped.
function shownOnly(send) {
  return async (id) => {
    if (!store.getState().index.has(id)) return undefined;
    const asset = await recordFor(id);
    return asset ? send(asset) : undefined;
  };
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
