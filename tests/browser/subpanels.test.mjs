// The detail panel's sub-panels: links through the picker, notes,
// distributions and versions.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { detailTitle, makePng, start } from './harness.mjs';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

// Opens a section of the detail panel unless it is open already (the panel
// is rebuilt closed after a version change).
async function openSection(page, title) {
  const summary = page.locator(`#detail-panel summary:has-text("${title}")`);
  const open = await summary.evaluate((s) => s.parentElement.open);
  if (!open) await summary.click();
}

async function suggestionIds(page) {
  return page.$$eval('#linked-assets-suggest li', (ls) => ls.map((l) => l.dataset.candidateId));
}

test('linking through the picker with the keyboard', async () => {
  const main = await h.upload('main.txt', 'x');
  const beta = await h.upload('beta plan.txt', 'x');
  const gamma = await h.upload('gamma plan.txt', 'x');
  const page = await h.open();
  await page.click(`.card[data-asset-id="${main.id}"]`);
  await openSection(page, 'Linked assets');
  await page.waitForSelector('#linked-assets-list .linked-assets-empty');
  assert.equal(await page.textContent('#linked-assets-list'), 'No linked assets.');

  // Focus shows every candidate but the open asset.
  await page.click('#linked-assets-search');
  await page.waitForSelector('#linked-assets-suggest:not(.hidden) li');
  assert.deepEqual((await suggestionIds(page)).sort(), [gamma.id, beta.id].sort());

  // The search text reaches the server as one encoded "q".
  const searched = page.waitForRequest((r) => r.url().includes('q='));
  await page.keyboard.type('beta & plan');
  assert.match((await searched).url(), /\/api\/assets\?q=beta%20%26%20plan$/);
  await page.fill('#linked-assets-search', '');
  await page.keyboard.type('beta');
  await page.waitForFunction((id) => {
    const li = document.querySelectorAll('#linked-assets-suggest li');
    return li.length === 1 && li[0].dataset.candidateId === id;
  }, beta.id);

  // Enter without a highlight links nothing.
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#linked-assets-list'), 'No linked assets.');
  await page.keyboard.press('ArrowDown');
  assert.match(await page.getAttribute('#linked-assets-suggest li', 'class'), /highlighted/);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`#linked-assets-list li[data-linked-id="${beta.id}"]`);
  assert.equal(await page.inputValue('#linked-assets-search'), '');

  // The linked asset is no longer offered. A Tab through the empty field
  // passes on and links nothing; with text typed, Tab links the first
  // candidate.
  await page.waitForFunction(
    (id) => document.querySelectorAll('#linked-assets-suggest li').length === 1 &&
      document.querySelector('#linked-assets-suggest li').dataset.candidateId === id,
    gamma.id
  );
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'linked-assets-search');
  assert.equal((await h.api(`/api/assets/${main.id}/links`)).length, 1);
  await page.click('#linked-assets-search');
  await page.keyboard.type('plan');
  await page.waitForFunction(
    (id) => document.querySelectorAll('#linked-assets-suggest li').length === 1 &&
      document.querySelector('#linked-assets-suggest li').dataset.candidateId === id,
    gamma.id
  );
  await page.keyboard.press('Tab');
  await page.waitForSelector(`#linked-assets-list li[data-linked-id="${gamma.id}"]`);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'linked-assets-search');
  const links = await h.api(`/api/assets/${main.id}/links`);
  assert.deepEqual(links.map((a) => a.id).sort(), [beta.id, gamma.id].sort());

  // Unlink asks nothing; Open replaces the panel with the linked asset.
  const dialogs = h.dialogs(page);
  await page.click(`#linked-assets-list li[data-linked-id="${gamma.id}"] .linked-asset-unlink`);
  await page.waitForSelector(`#linked-assets-list li[data-linked-id="${gamma.id}"]`, { state: 'detached' });
  await page.click(`#linked-assets-list li[data-linked-id="${beta.id}"] .linked-asset-open`);
  assert.equal(await detailTitle(page), 'beta plan.txt');
  assert.deepEqual(dialogs.seen, []);
  await openSection(page, 'Linked assets');
  await page.waitForSelector(`#linked-assets-list li[data-linked-id="${main.id}"]`);
  await page.close();
});

test('notes are added, resolved, edited and deleted, and their text stays text', async () => {
  const asset = await h.upload('noted.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await openSection(page, 'Notes');
  await page.waitForSelector('#asset-notes-list .asset-notes-empty');

  // Blank notes are refused by the client.
  await page.fill('#asset-note-input', '   ');
  await page.click('#asset-note-add-btn');
  assert.equal(await h.api(`/api/assets/${asset.id}/notes`).then((n) => n.length), 0);

  await page.fill('#asset-note-input', '  <img src=x onerror=alert(1)>\nsecond line  ');
  await page.click('#asset-note-add-btn');
  await page.waitForSelector('#asset-notes-list li[data-note-id]');
  assert.equal(await page.inputValue('#asset-note-input'), '');
  assert.equal(await page.$('#asset-notes-list img'), null);
  assert.equal(await page.textContent('.asset-note-body'), '<img src=x onerror=alert(1)>\nsecond line');

  await page.click('.asset-note-resolve');
  await page.waitForSelector('#asset-notes-list li.resolved .asset-note-resolved-badge');
  assert.equal(await page.textContent('.asset-note-resolve'), 'Reopen');
  assert.equal((await h.api(`/api/assets/${asset.id}/notes`))[0].resolved, true);
  await page.click('.asset-note-resolve');
  await page.waitForSelector('#asset-notes-list li:not(.resolved) .asset-note-resolve:text("Resolve")');

  // Saving blank text keeps the editor open; Cancel restores the body.
  await page.click('.asset-note-edit-btn');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'asset-note-edit');
  await page.fill('.asset-note-edit', '   ');
  await page.click('.asset-note-save');
  assert.equal(await page.isVisible('.asset-note-edit'), true);
  await page.click('.asset-note-cancel');
  assert.equal(await page.isVisible('.asset-note-edit'), false);
  assert.equal(await page.isVisible('.asset-note-body'), true);
  await page.click('.asset-note-edit-btn');
  assert.equal(await page.inputValue('.asset-note-edit'), '<img src=x onerror=alert(1)>\nsecond line');
  await page.fill('.asset-note-edit', ' rewritten ');
  await page.click('.asset-note-save');
  await page.waitForSelector('.asset-note-body:text("rewritten")');
  assert.equal((await h.api(`/api/assets/${asset.id}/notes`))[0].body, 'rewritten');

  dialogs.answer(false);
  await page.click('.asset-note-delete');
  assert.equal((await h.api(`/api/assets/${asset.id}/notes`)).length, 1);
  dialogs.answer(true);
  await page.click('.asset-note-delete');
  await page.waitForSelector('#asset-notes-list .asset-notes-empty');
  assert.deepEqual(dialogs.seen, ['Delete this note?', 'Delete this note?']);
  await page.close();
});

test('a distribution with a javascript: URL is shown as text; web links open safely', async () => {
  const asset = await h.upload('shared.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await openSection(page, 'Distributions');
  await page.waitForSelector('#asset-distributions-list .asset-distributions-empty');

  await page.fill('#asset-distribution-label', 'ignored without url');
  await page.click('#asset-distribution-add-btn');
  assert.equal((await h.api(`/api/assets/${asset.id}/distributions`)).length, 0);

  await page.fill('#asset-distribution-url', ' javascript:alert(document.domain) ');
  await page.fill('#asset-distribution-label', '');
  await page.click('#asset-distribution-add-btn');
  await page.waitForSelector('#asset-distributions-list li[data-dist-id]');
  const evil = await page.$('#asset-distributions-list li[data-dist-id] .asset-distribution-link');
  assert.equal(await evil.evaluate((n) => n.tagName), 'SPAN');
  assert.equal(await evil.textContent(), 'javascript:alert(document.domain)');
  assert.equal(await page.$('#asset-distributions-list a'), null);

  await page.fill('#asset-distribution-label', ' Shop ');
  await page.fill('#asset-distribution-url', 'https://shop.example.invalid/item?a=1&b=2');
  await page.click('#asset-distribution-add-btn');
  await page.waitForSelector('#asset-distributions-list a.asset-distribution-link');
  const link = await page.$('#asset-distributions-list a.asset-distribution-link');
  assert.equal(await link.textContent(), 'Shop');
  assert.equal(await link.getAttribute('href'), 'https://shop.example.invalid/item?a=1&b=2');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');

  // Remove asks nothing.
  await page.click('#asset-distributions-list li:has(span.asset-distribution-link) .asset-distribution-delete');
  await page.waitForFunction(() => document.querySelectorAll('#asset-distributions-list li[data-dist-id]').length === 1);
  assert.deepEqual(dialogs.seen, []);
  const left = await h.api(`/api/assets/${asset.id}/distributions`);
  assert.deepEqual(left.map((d) => [d.label, d.url]), [['Shop', 'https://shop.example.invalid/item?a=1&b=2']]);
  await page.close();
});

test('versions: upload, restore and delete keep the title on the current version', async () => {
  const asset = await h.upload('logo.png', makePng(10, 10), 'image/png');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await openSection(page, 'Versions');
  await page.waitForSelector('#asset-versions-list .asset-versions-empty');
  assert.equal(await page.textContent('#asset-current-version'), '(current: v1)');
  assert.equal(await page.textContent('#asset-versions-list'), 'No older versions yet.');

  // Nothing chosen: nothing happens.
  await page.click('#asset-version-add-btn');

  const uploadVersion = async (name, buffer, mimeType) => {
    await openSection(page, 'Versions');
    await page.setInputFiles('#asset-version-file', { name, mimeType, buffer });
    await page.click('#asset-version-add-btn');
  };
  await uploadVersion('logo-v2.png', makePng(20, 10), 'image/png');
  await page.waitForSelector('#asset-current-version:text("(current: v2)")');
  assert.equal(await detailTitle(page), 'logo-v2.png');
  await uploadVersion('notes.pdf', Buffer.from('%PDF-1.4\n'), 'application/pdf');
  await page.waitForSelector('#asset-current-version:text("(current: v3)")');
  assert.equal(await detailTitle(page), 'notes.pdf');

  await openSection(page, 'Versions');
  await page.waitForSelector('#asset-versions-list li[data-version="2"]');
  const versions = await page.$$eval('#asset-versions-list li[data-version]', (ls) =>
    ls.map((l) => ({
      n: l.dataset.version,
      num: l.querySelector('.asset-version-num').textContent,
      name: l.querySelector('.asset-version-name').textContent,
      preview: !!l.querySelector('.asset-version-preview'),
      download: l.querySelector('a[download]').getAttribute('download'),
    }))
  );
  assert.deepEqual(versions, [
    { n: '2', num: 'v2', name: 'logo-v2.png', preview: true, download: 'logo-v2.png' },
    { n: '1', num: 'v1', name: 'logo.png', preview: true, download: 'logo.png' },
  ]);

  // Preview opens the version's file in the lightbox, which has no asset
  // to step to.
  await page.click('#asset-versions-list li[data-version="1"] .asset-version-preview');
  assert.match(await page.getAttribute('#lightbox-img', 'src'), new RegExp(`/api/assets/${asset.id}/versions/1/file$`));
  assert.equal(await page.getAttribute('#lightbox-img', 'alt'), 'v1');
  assert.equal(await page.isHidden('#lightbox-next'), true);
  await page.keyboard.press('Escape');

  dialogs.answer(true);
  await page.click('#asset-versions-list li[data-version="1"] .asset-version-restore');
  await page.waitForSelector('#asset-current-version:text("(current: v4)")');
  assert.equal(dialogs.seen.at(-1), 'Restore v1? The current file will be kept in history as a new version.');
  assert.equal(await detailTitle(page), 'logo.png');
  assert.match(await page.getAttribute('img.preview', 'src'), /\?v=4$/);
  assert.match(await page.getAttribute(`.card[data-asset-id="${asset.id}"] img`, 'src'), /\?v=4$/);

  await openSection(page, 'Versions');
  await page.waitForSelector('#asset-versions-list li[data-version="3"]');
  assert.equal(await page.$('#asset-versions-list li[data-version="3"] .asset-version-preview'), null);
  dialogs.answer(false);
  await page.click('#asset-versions-list li[data-version="2"] .asset-version-delete');
  dialogs.answer(true);
  await page.click('#asset-versions-list li[data-version="2"] .asset-version-delete');
  await page.waitForSelector('#asset-versions-list li[data-version="2"]', { state: 'detached' });
  assert.deepEqual(dialogs.seen.slice(-2), Array(2).fill('Delete v2? This cannot be undone.'));
  const left = await page.$$eval('#asset-versions-list li[data-version]', (ls) => ls.map((l) => l.dataset.version));
  assert.deepEqual(left, ['3', '1']);
  assert.equal(await page.textContent('#asset-current-version'), '(current: v4)');
  await page.close();
});

test('an asset opened from the links that the filters hide makes Prev and Next do nothing', async () => {
  const shown = await h.upload('shown-a.png', makePng(4, 4), 'image/png');
  await h.upload('shown-b.png', makePng(4, 4), 'image/png');
  const hidden = await h.upload('hidden-c.txt', 'x');
  await h.api(`/api/assets/${shown.id}/links`, { method: 'POST', json: { target_id: hidden.id } });
  const page = await h.open();
  await page.fill('#filter-q', 'shown-');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 2);
  await page.click(`.card[data-asset-id="${shown.id}"]`);
  await openSection(page, 'Linked assets');
  await page.click(`#linked-assets-list li[data-linked-id="${hidden.id}"] .linked-asset-open`);
  assert.equal(await detailTitle(page), 'hidden-c.txt');
  assert.equal(await page.isDisabled('#nav-next-asset'), false);
  await page.click('#nav-next-asset');
  await page.click('#nav-prev-asset');
  assert.equal(await detailTitle(page), 'hidden-c.txt');
  await page.close();
});

test('the Notes and Distributions headings count their items, Versions stays open after a new version, and Reload says what it does', async () => {
  const asset = await h.upload('counted.png', makePng(10, 10), 'image/png');
  await h.api(`/api/assets/${asset.id}/notes`, { method: 'POST', json: { body: 'one' } });
  await h.api(`/api/assets/${asset.id}/notes`, { method: 'POST', json: { body: 'two' } });
  await h.api(`/api/assets/${asset.id}/distributions`, { method: 'POST', json: { label: 'Shop', url: 'https://example.invalid/' } });
  const page = await h.open();
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  const summaries = () => page.$$eval('#detail-panel summary', (ss) => ss.map((s) => s.textContent.trim()));
  await page.waitForFunction(() => document.getElementById('asset-notes-count')?.textContent === ' (2)');
  await page.waitForFunction(() => document.getElementById('asset-distributions-count')?.textContent === ' (1)');
  const shown = await summaries();
  assert.ok(shown.includes('Notes (2)') && shown.includes('Distributions (1)'), String(shown));
  await openSection(page, 'Notes');
  await page.fill('#asset-note-input', 'three');
  await page.click('#asset-note-add-btn');
  await page.waitForFunction(() => document.getElementById('asset-notes-count').textContent === ' (3)');
  assert.match(await page.getAttribute('#reload-detail', 'title'), /^Re-read the category from the file name/);

  await page.click('#detail-panel summary:has-text("Versions")');
  await page.setInputFiles('#asset-version-file', { name: 'counted-v2.png', mimeType: 'image/png', buffer: makePng(12, 10) });
  await page.click('#asset-version-add-btn');
  await page.waitForSelector('#asset-current-version:text("(current: v2)")');
  const open = await page.$$eval('#detail-panel details', (ds) =>
    ds.filter((d) => d.open).map((d) => d.querySelector('summary').textContent.replace(/\s*\(.*$/, '').trim())
  );
  assert.deepEqual(open, ['Notes', 'Versions']);
  await page.close();
});
