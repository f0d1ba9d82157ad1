// Uploads: a drop, the header's form, a paste and the welcome's picker
// queue files; each file's row shows progress, cancel, the failure and
// retry. Files are made in the page (File objects in a DataTransfer), as a
// drop or a paste from the desktop brings them.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { detailTitle, makePng, selection, start } from './harness.mjs';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

// Fires `type` ("dragenter", "drop", "paste") at the element `selector`
// (the focused element when null) with files built in the page: each
// { name, type, size } is that many zero bytes, { name, type, bytes } those
// bytes. Resolves to whether the page took the event (default prevented).
function fire(page, type, files, options) {
  return fireAndLook(page, type, files, options).then(([taken]) => taken);
}

// fire(), and the drop overlay's text right after the event (null while
// hidden), read before a slow test run could let the drag count as gone.
function fireAndLook(page, type, files, { selector = null, text = null } = {}) {
  return page.evaluate(
    ({ type, files, selector, text }) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const body = f.bytes ? new Uint8Array(f.bytes) : new Uint8Array(f.size);
        dt.items.add(new File([body], f.name, { type: f.type || '' }));
      }
      if (text !== null) dt.setData('text/plain', text);
      const target = selector ? document.querySelector(selector) : document.activeElement || document.body;
      const init = { bubbles: true, cancelable: true };
      const event =
        type === 'paste' ? new ClipboardEvent(type, { ...init, clipboardData: dt }) : new DragEvent(type, { ...init, dataTransfer: dt });
      const taken = !target.dispatchEvent(event);
      const overlay = document.getElementById('drop-overlay');
      return [taken, overlay.checkVisibility() ? overlay.innerText.replace(/\s+/g, ' ').trim() : null];
    },
    { type, files, selector, text }
  );
}

// Records each change of an upload row's progress bar as [file name, value,
// row state], for the test to read what the page showed on the way.
function watchProgress(page) {
  return page.evaluate(() => {
    window.__progress = [];
    new MutationObserver((changes) => {
      for (const c of changes) {
        if (c.target.tagName !== 'PROGRESS') continue;
        const row = c.target.closest('.upload-row');
        window.__progress.push([c.target.getAttribute('aria-label'), c.target.value, row.dataset.state]);
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['value'] });
  });
}

const rowState = (page, name) =>
  page.$$eval('.upload-row', (rows, n) => rows.find((r) => r.querySelector('.upload-name').textContent === n)?.querySelector('.upload-state').textContent, name);

async function waitRowState(page, name, text) {
  await page.waitForFunction(
    ([n, t]) =>
      [...document.querySelectorAll('.upload-row')].some(
        (r) => r.querySelector('.upload-name').textContent === n && r.querySelector('.upload-state').textContent === t
      ),
    [name, text]
  );
}

// Resolves once cond() holds; fails after ten seconds.
async function waitFor(cond) {
  const deadline = Date.now() + 10000;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + cond);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The data directory's files (not folders) other than the database's.
async function storedFiles() {
  const entries = await readdir(h.dataDir, { recursive: true, withFileTypes: true });
  return entries.filter((e) => e.isFile() && !/^kivo\.db/.test(e.name)).map((e) => e.name);
}

test('a drop of two files uploads both with progress shown, and the batch lands selected', async () => {
  await h.clearLibrary();
  const page = await h.open();
  await watchProgress(page);
  await page.fill('#upload-description', 'dropped');

  // Text dragged over the page is no file drop, nor is anything dragged
  // from the page itself (a card's image comes with a file too): no
  // overlay, and the browser keeps its own handling.
  assert.deepEqual(await fireAndLook(page, 'dragenter', [], { selector: '#gallery', text: 'just text' }), [false, null]);
  await fire(page, 'dragstart', [], { selector: '#gallery' });
  assert.deepEqual(await fireAndLook(page, 'dragenter', [{ name: 'card.png', size: 1 }], { selector: '#gallery' }), [false, null]);
  await fire(page, 'dragend', [], { selector: '#gallery' });

  const files = [
    { name: 'one.txt', type: 'text/plain', size: 300000 },
    { name: 'two.txt', type: 'text/plain', size: 200000 },
  ];
  assert.deepEqual(await fireAndLook(page, 'dragenter', files, { selector: '#gallery' }), [
    true,
    'Drop files to upload Description: dropped',
  ]);

  assert.deepEqual(await fireAndLook(page, 'drop', files, { selector: '#gallery' }), [true, null]);
  assert.equal(await page.inputValue('#upload-description'), '');
  assert.equal(await page.getAttribute('#upload-panel', 'aria-labelledby'), 'upload-panel-title');
  await waitRowState(page, 'one.txt', 'Uploaded');
  await waitRowState(page, 'two.txt', 'Uploaded');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card.selected').length === 2);

  const stored = (await h.api('/api/assets')) || [];
  const ids = ['one.txt', 'two.txt'].map((n) => stored.find((a) => a.original_name === n).id);
  assert.deepEqual(stored.map((a) => a.description), ['dropped', 'dropped']);
  const shown = await selection(page);
  assert.deepEqual(shown.ids.sort(), [...ids].sort());
  // Progress was reported while each file went up, not only at its end.
  const seen = await page.evaluate(() => window.__progress);
  for (const name of ['one.txt', 'two.txt']) {
    assert.ok(
      seen.some(([n, value, state]) => n === name && state === 'sending' && value > 0),
      name + ': ' + JSON.stringify(seen)
    );
  }

  // A finished row opens its asset.
  await page.click('.upload-row button[aria-label="Open two.txt"]');
  assert.equal(await detailTitle(page), 'two.txt');
  await page.close();
});

test('during a long batch the cards appear as their files land, the gallery reloading far less than once a file', async () => {
  await h.clearLibrary();
  const page = await h.open();
  const FILES = 10;
  const FIRST = 5; // these go up at once; the rest wait until the test lets them
  let posts = 0;
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/api/assets', async (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    if (++posts > FIRST) await held;
    return route.fallback();
  });
  let reloads = 0;
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/asset-index') reloads++;
  });
  const files = Array.from({ length: FILES }, (_, k) => ({ name: `landing-${k}.txt`, type: 'text/plain', size: 10 }));
  await fire(page, 'drop', files, { selector: '#gallery' });
  for (let k = 0; k < FIRST; k++) await waitRowState(page, `landing-${k}.txt`, 'Uploaded');
  // The batch goes on, yet the files that landed are cards already.
  await page.waitForFunction((n) => document.querySelectorAll('#gallery .card').length === n, FIRST);
  assert.equal(await page.$('#gallery .welcome'), null);
  assert.match(await rowState(page, `landing-${FILES - 1}.txt`), /^(Waiting|Uploading)/);
  release();
  await page.waitForFunction((n) => document.querySelectorAll('#gallery .card.selected').length === n, FILES);
  assert.ok(reloads > 0 && reloads < FILES / 2, `${reloads} reloads for ${FILES} files`);
  await page.close();
});

test('cancelling a large upload aborts it and leaves no asset and no file; leaving asks while it runs', async () => {
  await h.clearLibrary();
  const page = await h.open();
  // Slow enough that the upload is still running when Cancel is clicked.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: 256 * 1024,
  });
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.type());
    d.dismiss();
  });
  await page.click('#upload-description'); // the user has acted on the page

  await fire(page, 'drop', [{ name: 'large.bin', size: 4 * 1024 * 1024 }]);
  await page.waitForFunction(() => document.querySelector('.upload-row progress')?.value > 0);
  assert.equal(await rowState(page, 'large.bin'), 'Uploading');
  assert.match(await page.textContent('.upload-figures'), /of 4\.0 MB/);

  const asked = page.waitForEvent('dialog');
  await page.close({ runBeforeUnload: true });
  assert.equal((await asked).type(), 'beforeunload');
  assert.equal(await page.evaluate(() => document.title), 'KIVO'); // refused: still open

  // The server is writing the partial file when Cancel is clicked, and
  // drops it once it sees the request end.
  await waitFor(async () => (await storedFiles()).length === 1);
  await page.click('button[aria-label="Cancel upload of large.bin"]');
  await waitRowState(page, 'large.bin', 'Cancelled');
  assert.equal(await page.isVisible('button[aria-label="Retry upload of large.bin"]'), true);
  await waitFor(async () => (await storedFiles()).length === 0);
  assert.equal(await h.api('/api/assets'), null);

  // With nothing running, leaving asks nothing.
  await page.close({ runBeforeUnload: true });
  await page.waitForEvent('close');
  assert.deepEqual(dialogs, ['beforeunload']);
});

test('a failed upload shows the server message, empties the form at once, and Retry uploads it', async () => {
  await h.clearLibrary();
  const page = await h.open();
  const cases = [
    ['refused.txt', (route) => route.fulfill({ status: 413, contentType: 'text/plain', body: 'file too large\n' }), 'Failed: file too large'],
    ['broken.txt', (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'store file: disk full' }), 'Failed: store file: disk full'],
    ['offline.txt', (route) => route.abort('connectionrefused'), 'Failed: the server cannot be reached'],
  ];
  for (const [name, answer, text] of cases) {
    const handler = (route) => (route.request().method() === 'POST' ? answer(route) : route.fallback());
    await page.route('**/api/assets', handler);
    await page.setInputFiles('#upload-file', { name, mimeType: 'text/plain', buffer: Buffer.from(name) });
    await page.click('#upload-form button[type="submit"]');
    assert.equal(await page.inputValue('#upload-file'), '', name);
    await waitRowState(page, name, text);
    await page.unroute('**/api/assets', handler);
  }
  assert.equal(await h.api('/api/assets'), null);
  assert.match(await page.textContent('#upload-summary'), /0 of 3 uploaded, 3 failed/);

  for (const [name] of cases) {
    await page.click(`button[aria-label="Retry upload of ${name}"]`);
    await waitRowState(page, name, 'Uploaded');
  }
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 3);
  const stored = ((await h.api('/api/assets')) || []).map((a) => a.original_name).sort();
  assert.deepEqual(stored, ['broken.txt', 'offline.txt', 'refused.txt']);
  // Single uploads leave select mode as it was.
  assert.equal(await page.isVisible('#bulk-actions-bar'), false);

  await page.click('#upload-clear');
  assert.equal(await page.isVisible('#upload-panel'), false);
  await page.close();
});

test('an empty library shows the welcome, whose button uploads; a filtered empty result does not', async () => {
  await h.clearLibrary();
  const page = await h.open();
  assert.equal(await page.textContent('#gallery .welcome h2'), 'Welcome to KIVO');

  await page.selectOption('#filter-category', 'video');
  await page.waitForFunction(() => document.querySelector('#gallery .empty')?.textContent === 'No assets found.');
  await page.selectOption('#filter-category', '');
  await page.waitForSelector('#gallery .welcome');

  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#gallery .welcome button')]);
  await chooser.setFiles({ name: 'first.png', mimeType: 'image/png', buffer: makePng(4, 4) });
  await page.waitForSelector('#gallery .card');
  assert.equal(await page.isVisible('#gallery .welcome'), false);
  assert.deepEqual(((await h.api('/api/assets')) || []).map((a) => a.original_name), ['first.png']);
  await page.close();
});

test('files chosen in the header\'s field go up at once, with the description typed', async () => {
  await h.clearLibrary();
  const page = await h.open();
  await page.fill('#upload-description', 'chosen');
  await page.setInputFiles('#upload-file', { name: 'chosen.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
  await waitRowState(page, 'chosen.txt', 'Uploaded');
  assert.equal(await page.inputValue('#upload-file'), '');
  assert.equal(await page.inputValue('#upload-description'), '');
  await page.waitForSelector('#gallery .card');
  assert.deepEqual(((await h.api('/api/assets')) || []).map((a) => [a.original_name, a.description]), [['chosen.txt', 'chosen']]);
  await page.close();
});

test('a file of a kind KIVO knows goes up under KIVO\'s media type, not the browser\'s guess', async () => {
  await h.clearLibrary();
  const page = await h.open();
  const files = [
    { name: 'spindle.ngc', type: 'application/x-neo-geo-pocket-color-rom', bytes: [...Buffer.from('G0 X1\n')] },
    { name: 'bracket.obj', type: 'application/x-tgif', bytes: [...Buffer.from('v 0 0 0\n')] },
    { name: 'notes.xyz', type: 'application/x-made-up', size: 3 },
  ];
  await fire(page, 'drop', files, { selector: '#gallery' });
  for (const f of files) await waitRowState(page, f.name, 'Uploaded');
  const types = Object.fromEntries(((await h.api('/api/assets')) || []).map((a) => [a.original_name, a.mime_type]));
  assert.deepEqual(types, {
    'spindle.ngc': 'text/plain; charset=utf-8',
    'bracket.obj': 'model/obj',
    'notes.xyz': 'application/x-made-up',
  });
  await page.close();
});

test('a pasted image uploads under a dated name unless the focus is in a text field', async () => {
  await h.clearLibrary();
  const page = await h.open();
  const image = [{ name: 'image.png', type: 'image/png', bytes: [...makePng(4, 4)] }];

  await page.focus('#filter-q');
  assert.equal(await fire(page, 'paste', image), false);
  assert.equal(await page.isVisible('#upload-panel'), false);

  await page.evaluate(() => document.activeElement.blur());
  assert.equal(await fire(page, 'paste', image), true);
  await page.waitForSelector('.upload-row[data-state="done"]');
  const name = await page.textContent('.upload-name');
  assert.match(name, /^pasted-\d{4}-\d\d-\d\d-\d{4}\.png$/);
  await page.waitForSelector('#gallery .card');
  const stored = (await h.api('/api/assets')) || [];
  assert.deepEqual(stored.map((a) => [a.original_name, a.category]), [[name, 'image']]);
  await page.close();
});
