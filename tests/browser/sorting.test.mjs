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
  // Each "reload" opens the bare address, which names no view, so that the
  // saved filters are what restores it (a link's view is links.test.mjs's).
  await page.selectOption('#filter-category', 'other');
  await page.selectOption('#sort-by', 'size');
  await waitForNames(page, ORDERS.size);
  await page.goto(h.base + '/');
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
  await page.goto(h.base + '/');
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

// The list table's header texts in order, and the sort each header shows.
async function tableHead(page) {
  return page.$$eval('#gallery [role="table"] [role="columnheader"]', (hs) =>
    hs.map((h) => h.textContent + (h.getAttribute('aria-sort') ? ' ' + h.getAttribute('aria-sort') : ''))
  );
}

test('the list view is a table whose headers sort the listing and set the sort control', async () => {
  const page = await h.open();
  await waitForNames(page, ORDERS.newest);
  await page.click('#view-list');
  await page.waitForSelector('#gallery [role="table"] [role="row"].card');
  assert.deepEqual(await tableHead(page), [
    'Preview',
    'Name',
    'Type',
    'Size',
    'Uploaded descending',
    'Tags',
    'Rating',
  ]);
  const cells = await page.$$eval('#gallery .card[role="row"]:first-of-type [role="cell"]', (cs) =>
    cs.slice(1).map((c) => c.textContent)
  );
  assert.deepEqual(cells, ['delta.txt', 'FILE', '4 B', '2026-11-15', '', '']);

  // Header -> the sort it asks for, from the sort before it, in this order.
  const clicks = [
    ['Size', 'size', 'Size descending'],
    ['Uploaded', 'newest', 'Uploaded descending'],
    ['Uploaded', 'oldest', 'Uploaded ascending'],
    ['Name', 'name', 'Name ascending'],
    ['Rating', 'rating', 'Rating descending'],
  ];
  for (const [header, sort, shown] of clicks) {
    await page.focus(`#gallery [role="columnheader"] button >> text=${header}`);
    await page.keyboard.press('Enter');
    await waitForNames(page, ORDERS[sort]);
    assert.equal(await page.inputValue('#sort-by'), sort);
    assert.ok((await tableHead(page)).includes(shown), `${header}: ${await tableHead(page)}`);
    // The header keeps the focus through the reload it caused.
    assert.equal(await page.evaluate(() => document.activeElement.textContent), header);
  }
  // Type and tags are not sorted by.
  assert.equal(await page.$$eval('#gallery [role="columnheader"] button', (bs) => bs.length), 4);

  // Only the rows near the window are drawn, so each tells its place in
  // the whole table: the head, then each month's title row and its rows.
  await page.selectOption('#group-by', 'month');
  await page.waitForSelector('#gallery section.group .card');
  const rows = () =>
    page.$$eval('#gallery [role="table"]', ([table]) => [
      table.getAttribute('aria-rowcount'),
      ...Array.from(
        table.querySelectorAll('[role="row"]'),
        (r) => `${r.getAttribute('aria-rowindex')} ${(r.querySelector('.name, .group-title-label') || r).textContent}`
      ),
    ]);
  assert.deepEqual(await rows(), [
    '8',
    '1 PreviewNameTypeSizeUploadedTagsRating',
    '2 November 2026 (2)',
    '3 delta.txt',
    '4 alpha.txt',
    '5 October 2026 (1)',
    '6 charlie.txt',
    '7 December 2025 (1)',
    '8 bravo.txt',
  ]);
  await page.close();
});

test('list rows move and select in the sorted order; the head stays in view while the list scrolls', async () => {
  const page = await h.open();
  await page.selectOption('#sort-by', 'name');
  await page.click('#view-list');
  await waitForNames(page, ORDERS.name);
  const focusedName = () => page.evaluate(() => document.activeElement.querySelector('.name')?.textContent);

  await page.focus('#gallery .card[tabindex="0"]');
  assert.equal(await focusedName(), 'alpha.txt');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedName(), 'bravo.txt');

  // In select mode Space toggles a row; Shift-click selects the range in
  // the listing's order (in upload order bravo is not between them).
  await page.click('#select-mode-toggle');
  await page.waitForSelector('#gallery .card .card-select');
  await page.click('#gallery .card >> text=alpha.txt');
  await page.click('#gallery .card >> text=charlie.txt', { modifiers: ['Shift'] });
  const selectedNames = () => page.$$eval('#gallery .card.selected .name', (ns) => ns.map((n) => n.textContent));
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card.selected').length === 3);
  assert.deepEqual(await selectedNames(), ['alpha.txt', 'bravo.txt', 'charlie.txt']);
  await page.focus('#gallery .card:has-text("delta.txt")');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card-select:checked').length === 4);
  assert.deepEqual(await selectedNames(), ORDERS.name);

  // A window shorter than the list: scrolled to the end, the first rows
  // have gone under the head, which stays at the window's top.
  await page.setViewportSize({ width: 1280, height: 160 });
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.waitForFunction(() => window.scrollY > 0);
  const tops = () =>
    page.$$eval('#gallery .list-head, #gallery .card', (els) => els.map((e) => e.getBoundingClientRect().top));
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length > 0);
  const [head, firstRow] = await tops();
  assert.equal(head, 0);
  assert.ok(firstRow < 0, `head and rows at ${await tops()}`);

  // A larger size draws taller rows, each holding its larger thumbnail.
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.click('#grid-size-toggle [data-size="large"]');
  await page.waitForFunction(() => {
    const row = document.querySelector('#gallery .card');
    return row && row.querySelector('.thumb').offsetHeight === 120 && row.scrollHeight <= row.clientHeight;
  });
  await page.close();
});
