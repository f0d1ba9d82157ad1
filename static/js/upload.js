// The upload form in the header: one request per chosen file, one after
// another, all with the same description (sent as typed).
import * as api from './api.js';
import { selectBatch } from './bulk.js';
import { loadAssets, loadTags } from './catalogue.js';
import { el } from './lib/dom.js';

async function uploadFiles(e) {
  e.preventDefault();
  const fileInput = el('upload-file');
  const descriptionInput = el('upload-description');
  const files = Array.from(fileInput.files || []);
  if (files.length === 0) return;
  const description = descriptionInput.value;
  const ids = [];
  for (const file of files) {
    const created = await api.assets.upload(file, description);
    ids.push(created.id);
  }
  fileInput.value = '';
  descriptionInput.value = '';
  await loadAssets();
  await loadTags();
  // A batch lands selected, ready for bulk tagging or a project; a single
  // upload leaves select mode and the selection as they were.
  if (files.length > 1) selectBatch(ids);
}

export function mountUpload() {
  el('upload-form').addEventListener('submit', uploadFiles);
}
