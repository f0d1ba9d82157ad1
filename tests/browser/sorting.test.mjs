// The gallery's order and its groups by month: the sort control against a
// catalogue of known names, sizes, ratings and upload dates; the sort kept
// with the saved filters; the list view's table sorted from its header.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chooseFilter, isIndexLoad, start } from './harness.mjs';

let h;
// The catalogue: name -> { size in bytes, rating, time of upload }. Every
// order below puts them differently.
const CATALOGUE = {
  'delta.txt': { size: 4, liked: 0, at: '2026-11-15T12:00:00Z' },
  'alpha.txt': { size: 30, liked: -1, at: '2026-11-10T12:00:00Z' },
  'charlie.txt': { size: 200, liked: 1, at: '2026-10-15T12:00:00Z' },
  'bravo.txt': { size: 1, liked: 0, at: '2025-12-15T12:00:00Z' },
};
const ORDERS = {
  newest: ['delta.txt', 'alpha.txt', 'charlie.txt', 'bravo.txt'],
  oldest: ['bravo.txt', 'charlie.txt', 'alpha.txt', 'delta.txt'],
  name: ['alpha.txt', 'bravo.txt', 'charlie.txt', 'delta.txt'],
  size: ['charlie.txt', 'alpha.txt', 'delta.txt', 'bravo.txt'],
  rating: ['charlie.txt', 'delta.txt', 'bravo.txt', 'alpha.txt'], // ties newest first
};

before(async () => {
  h = await start();
  const ids = {};
  for (const [name, { size, liked }] of Object.entries(CATALOGUE)) {
    const asset = await h.upload(name, 'x'.repeat(size), 'text/plain');
    if (liked) await h.api('/api/assets/' + asset.id, { method: 'PATCH', json: { liked } });
    ids[name] = asset.id;
  }
  // Uploads within one second tie on their time: the times of upload are
  // written into the catalogue while the server is down.
  await h.stopServer();
  const sql = Object.entries(CATALOGUE)
    .map(([name, { at }]) => `UPDATE assets SET created_at = '${at}' WHERE id = '${ids[name]}';`)
    .join('\n');
  execFileSync('sqlite3', [join(h.dataDir, 'kivo.db')], { input: sql });
  await h.startServer();
});
after(async () => {
  await h?.stop();
});

// The names the gallery shows, in its order (each card once).
async function shownNames(page) {
  return page.$$eval('#gallery .card .name', (names) => names.map((n) => n.textContent));
}

async function waitForNames(page, names) {
  await page
    .waitForFunction(
      (want) => JSON.stringify(Array.from(document.querySelectorAll('#gallery .card .name'), (n) => n.textContent)) === want,
      JSON.stringify(names),
      { timeout: 5000 }
    )
    .catch(() => {});
  assert.deepEqual(await shownNames(page), names);
}

test('each sort order shows the catalogue in that order; the default asks the server as before', async () => {
  const page = await h.open();
  assert.equal(await page.inputValue('#sort-by'), 'newest');
  await waitForNames(page, ORDERS.newest);
  for (const sort of ['oldest', 'name', 'size', 'rating', 'newest']) {
    const load = page.waitForResponse(isIndexLoad);
    await page.selectOption('#sort-by', sort);
    const query = new URL((await load).url()).search;
    assert.equal(query, sort === 'newest' ? '' : '?sort=' + sort);
    await waitForNames(page, ORDERS[sort]);
  }
  await page.close();
});

test('the sort is kept with the saved filters; a record without one means newest first', async () => {
  const page = await h.open();
  await page.selectOption('#filter-category', 'other');
  await page.selectOption('#sort-by', 'size');
  await waitForNames(page, ORDERS.size);
  await page.reload();
  await waitForNames(page, ORDERS.size);
  assert.equal(await page.inputValue('#sort-by'), 'size');
  assert.equal(await page.inputValue('#filter-category'), 'other');

  // Prev and Next in the detail panel follow the sorted order.
  await page.click('#gallery .card >> text=alpha.txt');
  await page.waitForFunction(() => document.querySelector('#detail-panel h2')?.textContent === 'alpha.txt');
  for (const name of ['delta.txt', 'bravo.txt', 'charlie.txt']) {
    await page.click('#nav-next-asset');
    await page.waitForFunction((n) => document.querySelector('#detail-panel h2')?.textContent === n, name);
  }
  await page.click('#close-detail');

  // A record kept before the sort was: the page opens newest first.
  await page.evaluate(() => localStorage.setItem('kivo-filter-state', JSON.stringify({ 'filter-category': 'other' })));
  await page.reload();
  await waitForNames(page, ORDERS.newest);
  assert.equal(await page.inputValue('#sort-by'), 'newest');
  assert.equal(await page.inputValue('#filter-category'), 'other');
  await page.close();
});

test('grouped by month: titled months, newest month first, oldest first under the oldest sort', async () => {
  const page = await h.open();
  await waitForNames(page, ORDERS.newest);
  const load = page.waitForResponse(isIndexLoad);
  await page.selectOption('#group-by', 'month');
  assert.match(new URL((await load).url()).search, /^\?months=1&tz=-?\d+$/);
  const groups = () =>
    page.$$eval('#gallery section.group', (sections) =>
      sections.map((s) => [
        s.querySelector('.group-title-label').textContent,
        Array.from(s.querySelectorAll('.card .name'), (n) => n.textContent),
      ])
    );
  await page.waitForSelector('#gallery section.group .card');
  assert.deepEqual(await groups(), [
    ['November 2026 (2)', ['delta.txt', 'alpha.txt']],
    ['October 2026 (1)', ['charlie.txt']],
    ['December 2025 (1)', ['bravo.txt']],
  ]);

  await chooseFilter(page, '#sort-by', 'oldest');
  await page.waitForFunction(() => document.querySelector('.group-title-label')?.textContent === 'December 2025 (1)');
  assert.deepEqual(await groups(), [
    ['December 2025 (1)', ['bravo.txt']],
    ['October 2026 (1)', ['charlie.txt']],
    ['November 2026 (2)', ['alpha.txt', 'delta.txt']],
  ]);

  // A month folds like any group.
  await page.click('.group-title-label >> text=October 2026');
  await page.waitForSelector('#gallery section.group.collapsed');
  assert.deepEqual(await shownNames(page), ['bravo.txt', 'alpha.txt', 'delta.txt']);

  // Grouped by month, the page opens grouped by month again.
  await page.reload();
  await page.waitForSelector('#gallery section.group .card');
  assert.equal(await page.textContent('.group-title-label'), 'December 2025 (1)');
  await page.close();
});
