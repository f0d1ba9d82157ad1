// Failures the user can see: the banner when the server cannot be reached
// or a list cannot be loaded, and the server's words beside a change that
// failed. The first test stops the server itself; the others make failures
// with request routing: an aborted request is a server that cannot be
// reached, a 500 with a body is a refusal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cardIds, start } from './harness.mjs';

const OFFLINE = 'Cannot reach the KIVO server. Changes are not saved.';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});
// The server's words for a request it refuses.
async function refusal(path, method, json) {
  const res = await fetch(h.base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(json),
  });
  assert.ok(!res.ok);
  return (await res.text()).trim();
}

const unreachable = (route) => route.abort();
const refused = (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'disk full\n' });

// Makes the requests of `method` to paths matching `path` fail with `how`,
// until the returned function is called.
async function failing(page, method, path, how) {
  const handler = (route) => (route.request().method() === method ? how(route) : route.fallback());
  await page.route(path, handler);
  return () => page.unroute(path, handler);
}

async function bannerText(page) {
  await page.waitForSelector('#connection-banner:not(.hidden)');
  return page.textContent('#connection-banner-text');
}

// The message beside a control, once it shows.
async function alertAfter(page, selector) {
  const note = page.locator(`${selector} + .error-text[role="alert"]`);
  await note.waitFor();
  return note.textContent();
}

test('a search while the server is stopped keeps the gallery; Retry shows the result once it runs again', async () => {
  await h.clearLibrary();
  const oak = await h.upload('oak.txt', 'x');
  const pine = await h.upload('pine.txt', 'x');
  const page = await h.open();
  assert.equal(await page.isVisible('#connection-banner'), false);
  const before = (await cardIds(page)).sort();
  assert.deepEqual(before, [oak.id, pine.id].sort());

  await h.stopServer();
  // The search's own failure, not an earlier call's, is what the banner
  // must show and what Retry repeats.
  const searchFailed = page.waitForEvent('requestfailed', (r) => new URL(r.url()).pathname === '/api/asset-index');
  await page.fill('#filter-q', 'oak');
  await searchFailed;
  assert.equal(await bannerText(page), OFFLINE);
  assert.deepEqual((await cardIds(page)).sort(), before);
  assert.equal(await page.locator('#gallery .empty').count(), 0);
  // Retry while still unreachable keeps the banner and the cards.
  const stillDown = page.waitForEvent('requestfailed');
  await page.click('#connection-retry');
  await stillDown;
  await page.waitForSelector('#connection-retry:enabled');
  assert.equal(await page.isVisible('#connection-banner'), true);
  assert.deepEqual((await cardIds(page)).sort(), before);

  await h.startServer();
  await page.click('#connection-retry');
  await page.waitForSelector('#connection-banner', { state: 'hidden' });
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  assert.deepEqual(await cardIds(page), [oak.id]);
});

test('the banner hides by itself when the server answers again, and the failed load is repeated', async () => {
  await h.clearLibrary();
  const oak = await h.upload('oak.txt', 'x');
  await h.upload('pine.txt', 'x');
  const page = await h.open();
  const restore = await failing(page, 'GET', '**/api/**', unreachable);
  await page.fill('#filter-q', 'oak');
  assert.equal(await bannerText(page), OFFLINE);
  await restore();
  // Any call that reaches the server: here the projects panel's create.
  await page.fill('#project-name', 'Attic');
  await page.click('#project-form button[type="submit"]');
  await page.waitForSelector('#connection-banner', { state: 'hidden' });
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  assert.deepEqual(await cardIds(page), [oak.id]);
});

test('a start-up step that fails shows the banner, and Retry goes on from it', async (t) => {
  await h.clearLibrary();
  const cases = [
    { name: 'projects unreachable', path: '**/api/projects', how: unreachable, text: OFFLINE },
    { name: 'tags refused', path: '**/api/tags', how: refused, text: 'Loading failed: disk full' },
    { name: 'gallery refused', path: '**/api/asset-index*', how: refused, text: 'Loading failed: disk full' },
  ];
  await h.api('/api/projects', { method: 'POST', json: { name: 'Attic' } });
  const asset = await h.upload('oak.txt', 'x');
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await h.context.newPage();
      await page.goto(h.base + '/healthz');
      // A stored view mode must not draw an empty result before the load.
      await page.evaluate(() => localStorage.setItem('kivo-filter-state', JSON.stringify({ viewMode: 'list' })));
      const restore = await failing(page, 'GET', c.path, c.how);
      await page.goto(h.base + '/');
      assert.equal(await bannerText(page), c.text);
      assert.equal(await page.locator('#gallery .card, #gallery .empty').count(), 0);
      await restore();
      await page.click('#connection-retry');
      await page.waitForSelector(`#gallery .card[data-asset-id="${asset.id}"]`);
      assert.equal(await page.isVisible('#connection-banner'), false);
      assert.equal(await page.inputValue('#projects-list .project-rename'), 'Attic');
      await page.close();
    });
  }
});

test('a failed save shows why, keeps the edits, and a second Save saves them', async (t) => {
  await h.clearLibrary();
  const cases = [
    { name: 'refused', how: refused, text: 'disk full', banner: false },
    { name: 'unreachable', how: unreachable, text: 'the server cannot be reached', banner: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const asset = await h.upload('bench.txt', 'x');
      const page = await h.open();
      const dialogs = h.dialogs(page);
      await page.click(`.card[data-asset-id="${asset.id}"]`);
      await page.fill('#edit-description', 'sanded twice');
      await page.fill('#tag-input', 'oak');

      // The button stays disabled while the request is held.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      const handler = async (route) => {
        if (route.request().method() !== 'PATCH') return route.fallback();
        await held;
        return c.how(route);
      };
      await page.route('**/api/assets/*', handler);
      await page.click('#save-detail');
      await page.waitForSelector('#save-detail:disabled');
      release();
      // The footer's message stands in the footer, after its last button.
      assert.equal(await alertAfter(page, '.actions-footer > #reload-detail'), c.text);
      assert.equal(await page.isEnabled('#save-detail'), true);
      assert.equal(await page.isVisible('#connection-banner'), c.banner);
      assert.equal(await page.inputValue('#edit-description'), 'sanded twice');
      assert.deepEqual(await page.$$eval('#tag-chips .tag-chip', (cs) => cs.map((x) => x.firstChild.textContent)), [
        'oak',
      ]);
      // Still unsaved: Cancel asks before it closes.
      await page.click('#close-detail');
      assert.deepEqual(dialogs.seen, ['Discard unsaved changes to this asset?']);
      assert.equal(await page.isVisible('#detail-panel'), true);

      await page.unroute('**/api/assets/*', handler);
      await page.click('#save-detail');
      await page.waitForSelector('#reload-detail + .done-text[role="status"]');
      assert.equal(await page.textContent('#reload-detail + .done-text'), 'Saved');
      assert.equal(await page.locator('.error-text').count(), 0);
      await page.waitForSelector('#connection-banner', { state: 'hidden' });
      const saved = await h.api('/api/assets/' + asset.id);
      assert.equal(saved.description, 'sanded twice');
      assert.deepEqual(saved.tags, ['oak']);
      await page.close();
    });
  }
});

test('a taken project name shows the server message and stays in the field', async () => {
  await h.clearLibrary();
  await h.api('/api/projects', { method: 'POST', json: { name: 'Attic' } });
  const loftId = (await h.api('/api/projects', { method: 'POST', json: { name: 'Loft' } })).id;
  const taken = await refusal('/api/projects', 'POST', { name: 'Attic' });
  const renameTaken = await refusal('/api/projects/' + loftId, 'PATCH', { name: 'Attic' });
  const page = await h.open();

  await page.fill('#project-name', 'Attic');
  await page.press('#project-name', 'Enter');
  assert.equal(await alertAfter(page, '#project-form button[type="submit"]'), taken);
  assert.equal(await page.inputValue('#project-name'), 'Attic');
  // The next attempt removes the message.
  await page.fill('#project-name', 'Shed');
  await page.click('#project-form button[type="submit"]');
  await page.waitForSelector('#projects-list li[data-project-id] >> nth=2');
  assert.equal(await page.locator('#project-form .error-text').count(), 0);
  // Renaming another project to the taken name: its message, name kept.
  const loft = page.locator(`#projects-list li[data-project-id="${loftId}"]`);
  await loft.locator('.project-rename').fill('Attic');
  await loft.locator('.project-save').click();
  assert.equal(await loft.locator('.error-text[role="alert"]').textContent(), renameTaken);
  assert.equal(await loft.locator('.project-rename').inputValue(), 'Attic');
  assert.deepEqual((await h.api('/api/projects')).map((p) => p.name).sort(), ['Attic', 'Loft', 'Shed']);
});

test('a failing sub-panel change shows its message and keeps what was typed', async (t) => {
  await h.clearLibrary();
  const cases = [
    { section: 'Notes', path: '**/notes', fill: { '#asset-note-input': 'check the glue' }, button: '#asset-note-add-btn' },
    {
      section: 'Distributions',
      path: '**/distributions',
      fill: { '#asset-distribution-label': 'Shop', '#asset-distribution-url': 'https://example.invalid/x' },
      button: '#asset-distribution-add-btn',
    },
  ];
  const asset = await h.upload('bench.txt', 'x');
  for (const c of cases) {
    await t.test(c.section, async () => {
      const page = await h.open();
      await page.click(`.card[data-asset-id="${asset.id}"]`);
      await page.click(`#detail-panel summary:has-text("${c.section}")`);
      await failing(page, 'POST', c.path, refused);
      for (const [field, value] of Object.entries(c.fill)) await page.fill(field, value);
      await page.click(c.button);
      assert.equal(await alertAfter(page, c.button), 'disk full');
      for (const [field, value] of Object.entries(c.fill)) assert.equal(await page.inputValue(field), value);
      await page.close();
    });
  }
});

test('a bulk action that fails part way shows why beside its button and shows what was done', async () => {
  await h.clearLibrary();
  const first = await h.upload('first.txt', 'x');
  const second = await h.upload('second.txt', 'x');
  const page = await h.open();
  await page.click('#select-mode-toggle');
  await page.click(`.card[data-asset-id="${first.id}"]`);
  await page.click(`.card[data-asset-id="${second.id}"]`);
  await failing(page, 'PATCH', `**/api/assets/${second.id}`, refused);
  await page.click('#bulk-like');
  assert.equal(await alertAfter(page, '.bulk-row:has(#bulk-like)'), 'disk full');
  assert.equal((await h.api('/api/assets/' + first.id)).liked, 1);
  assert.equal((await h.api('/api/assets/' + second.id)).liked, 0);
  await page.waitForSelector(`.card[data-asset-id="${first.id}"] .like-state.liked`);
  assert.equal(await page.textContent('#bulk-selection-count'), '2 selected');
});

test('Prev that cannot read the asset it goes to says why and stays on the open one', async () => {
  await h.clearLibrary();
  // More assets than the gallery's first page holds, so that the last one's
  // record is not in the page when Prev wraps round to it.
  for (let k = 0; k < 130; k++) await h.upload(`item-${k}.txt`, 'x');
  const [first] = await h.api('/api/assets');
  const page = await h.open();
  await page.click(`.card[data-asset-id="${first.id}"]`);
  await page.waitForSelector('#detail-overlay:not(.hidden) #nav-prev-asset');
  await failing(page, 'GET', '**/api/assets?ids=*', refused);
  await page.click('#nav-prev-asset');
  assert.equal(await alertAfter(page, '.actions-nav'), 'disk full');
  assert.equal(await page.textContent('#detail-panel h2'), first.original_name);
});
