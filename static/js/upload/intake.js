// The ways files come in besides the header's form: a drop anywhere on
// the page, shown by the overlay #drop-overlay while files are dragged over
// the window, and a paste while the focus is not in a text field.
//
// Rules:
// 1. Only a drag of files from outside the page counts (files.js): a drag
//    of text or of anything in the page keeps the browser's own handling.
// 2. A drop on a file field is left to that field, as before.
// 3. The overlay tells which description the files will get: the header's
//    description field's text, when it holds any.
import { el } from '../lib/dom.js';
import { isFileDrag, namePasted } from './files.js';

// Without a dragover for this long the drag has left (a drag that ends
// outside the window does not always say so).
const DRAG_LOST_MS = 1000;

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

let take = null;
let describe = null;
let startedInPage = false;
let depth = 0;
let lost = 0;

// `take(files)` queues the files; `description()` is the text they will go
// up with.
export function mountIntake({ take: takeFiles, description }) {
  take = takeFiles;
  describe = description;
  window.addEventListener('dragstart', () => (startedInPage = true));
  window.addEventListener('dragend', () => (startedInPage = false));
  window.addEventListener('dragenter', onDragEnter);
  window.addEventListener('dragover', onDragOver);
  window.addEventListener('dragleave', onDragLeave);
  window.addEventListener('drop', onDrop);
  document.addEventListener('paste', onPaste);
}

const fileDrag = (e) => isFileDrag(e.dataTransfer, startedInPage) && !isFileField(e.target);

function isFileField(target) {
  return target instanceof HTMLInputElement && target.type === 'file';
}

function onDragEnter(e) {
  if (!isFileDrag(e.dataTransfer, startedInPage)) return;
  depth++;
  if (isFileField(e.target)) return;
  e.preventDefault();
  showOverlay();
}

function onDragOver(e) {
  if (!fileDrag(e)) {
    if (isFileField(e.target)) hideOverlay();
    return;
  }
  e.preventDefault();
  e.dataTransfer.dropEffect = 'copy';
  showOverlay();
}

function onDragLeave(e) {
  if (!isFileDrag(e.dataTransfer, startedInPage)) return;
  depth = Math.max(0, depth - 1);
  if (depth === 0) hideOverlay();
}

function onDrop(e) {
  startedInPage = false;
  if (!fileDrag(e)) {
    hideOverlay();
    return;
  }
  e.preventDefault();
  hideOverlay();
  const files = Array.from(e.dataTransfer.files || []);
  if (files.length > 0) take(files);
}

function showOverlay() {
  const overlay = el('drop-overlay');
  if (overlay.classList.contains('hidden')) {
    const text = describe();
    const line = el('drop-overlay-description');
    line.textContent = text ? 'Description: ' + text : '';
    line.classList.toggle('hidden', !text);
    overlay.classList.remove('hidden');
  }
  clearTimeout(lost);
  lost = setTimeout(hideOverlay, DRAG_LOST_MS);
}

function hideOverlay() {
  depth = 0;
  clearTimeout(lost);
  el('drop-overlay').classList.add('hidden');
}

function isTextField(node) {
  if (!(node instanceof HTMLElement)) return false;
  if (node.isContentEditable || node instanceof HTMLTextAreaElement) return true;
  return node instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(node.type);
}

function onPaste(e) {
  if (isTextField(e.target) || isTextField(document.activeElement)) return;
  const files = Array.from((e.clipboardData && e.clipboardData.files) || []);
  if (files.length === 0) return;
  e.preventDefault();
  take(namePasted(files, new Date()));
}
