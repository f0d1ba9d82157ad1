// The upload panel: one row per queued file, in the panel #upload-panel
// that shows while it has rows. Draws what the queue says (queue.js); the
// buttons call back and never change a row themselves.
//
// A row shows the file's name, a progress bar named after the file, what
// was sent with the speed and the time left while it goes up, and one
// action: Cancel while waiting or sending, Open when done, Retry when it
// failed or was cancelled. Its state text is a polite live region, so a
// change of state is announced; the figures that move with every progress
// event are not.
import { failureText } from '../api.js';
import { el } from '../lib/dom.js';
import { formatBytes } from '../lib/format.js';
import { createMeter, formatRate, formatTimeLeft } from './meter.js';

const STATE_TEXT = {
  waiting: () => 'Waiting',
  sending: () => 'Uploading',
  done: () => 'Uploaded',
  failed: (item) => 'Failed: ' + failureText(item.error),
  cancelled: () => 'Cancelled',
};

const rows = new Map(); // item id -> { li, bar, figures, stateText, actions, meter, state }
let callbacks = null;

// `cancel(item)`, `retry(item)` and `open(item)` act on a row's item;
// `clear()` is asked for by "Clear finished".
export function mountRows({ cancel, retry, open, clear }) {
  callbacks = { cancel, retry, open };
  el('upload-clear').addEventListener('click', clear);
  const toggle = el('upload-collapse');
  toggle.addEventListener('click', () => {
    const collapsed = el('upload-panel').classList.toggle('collapsed');
    toggle.setAttribute('aria-expanded', String(!collapsed));
    toggle.textContent = collapsed ? 'Show' : 'Hide';
  });
}

// Draws the item's row, making it when new.
export function showItem(item) {
  let row = rows.get(item.id);
  if (!row) {
    row = makeRow(item);
    rows.set(item.id, row);
    el('upload-list').appendChild(row.li);
  }
  if (row.state !== item.state) showState(row, item);
  showFigures(row, item);
}

// Replaces a row's state text, e.g. when its asset can no longer be opened.
export function noteItem(item, text) {
  const row = rows.get(item.id);
  if (row) row.stateText.textContent = text;
}

export function removeItems(items) {
  for (const item of items) {
    rows.get(item.id)?.li.remove();
    rows.delete(item.id);
  }
}

// The panel's summary line and whether it shows at all.
export function showSummary(items) {
  el('upload-panel').classList.toggle('hidden', items.length === 0);
  const count = (state) => items.filter((i) => i.state === state).length;
  const parts = [count('done') + ' of ' + items.length + ' uploaded'];
  const running = count('sending') + count('waiting');
  if (running) parts.push(running + ' to go');
  if (count('failed')) parts.push(count('failed') + ' failed');
  el('upload-summary').textContent = parts.join(', ');
}

function makeRow(item) {
  const name = item.file.name;
  const li = document.createElement('li');
  li.className = 'upload-row';
  const label = document.createElement('span');
  label.className = 'upload-name';
  label.textContent = name;
  label.title = name;
  const bar = document.createElement('progress');
  bar.setAttribute('aria-label', name);
  const figures = document.createElement('span');
  figures.className = 'upload-figures';
  const stateText = document.createElement('span');
  stateText.className = 'upload-state';
  stateText.setAttribute('aria-live', 'polite');
  const actions = document.createElement('span');
  actions.className = 'upload-actions';
  const info = document.createElement('span');
  info.className = 'upload-info';
  info.append(stateText, figures);
  li.append(label, bar, info, actions);
  return { li, bar, figures, stateText, actions, meter: createMeter(), state: null };
}

function showState(row, item) {
  row.state = item.state;
  row.li.dataset.state = item.state;
  row.stateText.textContent = STATE_TEXT[item.state](item);
  row.meter.reset();
  const name = item.file.name;
  const action =
    item.state === 'waiting' || item.state === 'sending'
      ? button('Cancel', 'Cancel upload of ' + name, () => callbacks.cancel(item))
      : item.state === 'done'
        ? button('Open', 'Open ' + name, () => callbacks.open(item))
        : button('Retry', 'Retry upload of ' + name, () => callbacks.retry(item));
  // A keyboard user on the old action lands on the new one.
  const focused = row.actions.contains(document.activeElement);
  row.actions.replaceChildren(action);
  if (focused) action.focus();
}

function showFigures(row, item) {
  const { bar, figures } = row;
  bar.max = Math.max(1, item.total);
  bar.value = Math.min(item.loaded, bar.max);
  if (item.state !== 'sending') {
    figures.textContent = item.state === 'done' || item.state === 'waiting' ? formatBytes(item.file.size) : '';
    return;
  }
  row.meter.sample(performance.now(), item.loaded);
  const parts = [formatBytes(item.loaded) + ' of ' + formatBytes(item.total)];
  const rate = row.meter.rate();
  if (rate !== null) parts.push(formatRate(rate));
  const left = row.meter.secondsLeft(item.total);
  if (left !== null) parts.push(formatTimeLeft(left));
  figures.textContent = parts.join(' · ');
}

function button(text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}
