// Uploads: every way in (the header's form, a drop, a paste, the welcome's
// picker) queues files (upload/queue.js), shown as rows (upload/rows.js).
//
// Rules:
// 1. Files are taken at once: the form's file field and the description
//    field are emptied as soon as the files are queued, so the same batch
//    cannot start twice; all files taken together share the description
//    as typed (not trimmed).
// 2. The gallery and the tag vocabulary reload as uploads land: after each
//    upload done, at most once per RELOAD_GAP_MS, so that the cards of a
//    long batch appear as their files land without a redraw per file;
//    uploads landing meanwhile share the next reload. A batch that settles
//    with at least one upload done asks for one more.
// 3. A batch of more than one file lands selected (the uploads that
//    succeeded, in the batch's order) once that reload is drawn; a single
//    upload leaves select mode and the selection as they were.
// 4. While anything waits or goes up, leaving the page asks first.
import * as api from './api.js';
import { loadAssets, loadTags } from './catalogue.js';
import { openDetail } from './detail/panel.js';
import { el } from './lib/dom.js';
import { recordFor } from './records.js';
import { selectBatch } from './store.js';
import { mountIntake } from './upload/intake.js';
import { createQueue } from './upload/queue.js';
import * as rows from './upload/rows.js';
import { welcomeView } from './upload/welcome.js';

const RELOAD_GAP_MS = 1500;

const queue = createQueue({
  send: (file, description, opts) => api.assets.send(file, description, opts),
  changed: (item) => {
    rows.showItem(item);
    rows.showSummary(queue.items());
    if (item.state === 'done') requestReload();
  },
  settled: batchSettled,
});

const reload = { running: false, wanted: false, timer: 0, last: -Infinity, selection: null };

// Queues the files with the description field's text, which is emptied.
function take(files) {
  const description = el('upload-description');
  queue.add(files, description.value);
  description.value = '';
}

function submitForm(e) {
  e.preventDefault();
  takeChosen();
}

// The files chosen in the header's field go up at once, as the welcome's
// picker does; the form's Upload button takes them too.
function takeChosen() {
  const input = el('upload-file');
  const files = Array.from(input.files || []);
  if (files.length === 0) return;
  input.value = '';
  take(files);
}

function batchSettled(batch) {
  const ids = batch.items.filter((item) => item.state === 'done').map((item) => item.record.id);
  if (ids.length === 0) return;
  if (batch.items.length > 1) reload.selection = ids;
  requestReload();
}

function requestReload() {
  reload.wanted = true;
  if (reload.running || reload.timer) return;
  const wait = reload.last + RELOAD_GAP_MS - performance.now();
  if (wait > 0) reload.timer = setTimeout(runReload, wait);
  else runReload();
}

async function runReload() {
  reload.timer = 0;
  reload.running = true;
  reload.wanted = false;
  const selection = reload.selection;
  reload.selection = null;
  try {
    await loadAssets();
    await loadTags();
    if (selection) selectBatch(selection);
  } catch (err) {
    console.error('upload: reloading the gallery failed:', err);
  } finally {
    reload.running = false;
    reload.last = performance.now();
    if (reload.wanted) requestReload();
  }
}

// Opens the asset as the server has it now; it may have been deleted since.
async function openUploaded(item) {
  const record = await recordFor(item.record.id).catch(() => item.record);
  if (record) openDetail(record);
  else rows.noteItem(item, 'Deleted since it was uploaded');
}

function clearFinished() {
  rows.removeItems(queue.clearFinished());
  rows.showSummary(queue.items());
}

// The empty library's welcome, for the gallery; null when filters are set.
export function uploadWelcome() {
  return welcomeView(take);
}

export function mountUpload() {
  el('upload-form').addEventListener('submit', submitForm);
  el('upload-file').addEventListener('change', takeChosen);
  rows.mountRows({
    cancel: (item) => queue.cancel(item),
    retry: (item) => queue.retry(item),
    open: openUploaded,
    clear: clearFinished,
  });
  mountIntake({ take, description: () => el('upload-description').value });
  window.addEventListener('beforeunload', (e) => {
    if (!queue.busy()) return;
    e.preventDefault();
    e.returnValue = '';
  });
}
