// Links to anything: the address names the filters, sort, grouping and the
// open asset, so that a reload or a pasted link opens the same view; Back
// closes the lightbox and the panel before it leaves the page; "Copy link"
// gives the address of the asset in its view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { detailTitle, makePng, start } from './harness.mjs';

let h;
let photo;
let sketch;
let notes;
before(async () => {
  h = await start();
  photo = await h.upload('photo.png', makePng(60, 40), 'image/png');
  sketch = await h.upload('sketch.png', makePng(40, 60), 'image/png');
  notes = await h.upload('notes.txt', 'x');
});
after(async () => {
  await h?.stop();
});

const address = (page) => {
  const url = new URL(page.url());
  return url.pathname + url.search + url.hash;
};
const panelOpen = (page) => page.waitForSelector('#detail-overlay:not(.hidden) #detail-title');
const panelClosed = (page) => page.waitForSelector('#detail-overlay.hidden', { state: 'attached' });

test('the address names the view and the open asset; a reload opens the same, and Back closes the panel inside the page', async () => {
  const page = await h.open();
  await page.selectOption('#filter-category', 'image');
  await page.selectOption('#group-by', 'category');
  await page.waitForFunction(() => location.search === '?category=image&group=category');
  await page.click(`.card[data-asset-id="${sketch.id}"]`);
  await panelOpen(page);
  await page.waitForFunction((id) => location.hash === '#/asset/' + id, sketch.id);
  // Next shows another asset under the same entry.
  await page.click('#nav-next-asset');
  await page.waitForFunction((id) => location.hash === '#/asset/' + id, photo.id);
  assert.equal(await detailTitle(page), 'photo.png');

  await page.reload();
  await panelOpen(page);
  assert.equal(await detailTitle(page), 'photo.png');
  assert.equal(await page.inputValue('#filter-category'), 'image');
  assert.equal(await page.inputValue('#group-by'), 'category');
  assert.equal(address(page), `/?category=image&group=category#/asset/${photo.id}`);

  await page.goBack();
  await panelClosed(page);
  assert.equal(address(page), '/?category=image&group=category');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.assetId), photo.id);
  // Closing from the page takes its entry back too: Back then leaves no
  // panel behind to close.
  await page.click(`.card[data-asset-id="${sketch.id}"]`);
  await panelOpen(page);
  await page.keyboard.press('Escape');
  await panelClosed(page);
  await page.waitForFunction(() => location.hash === '');
  await page.goForward();
  await panelOpen(page);
  assert.equal(await detailTitle(page), 'sketch.png');
  await page.close();
});

test('Back closes the lightbox first, then the panel', async () => {
  const page = await h.open();
  await page.click(`.card[data-asset-id="${photo.id}"]`);
  await panelOpen(page);
  await page.click('#detail-panel img.preview');
  await page.waitForSelector('#lightbox-overlay:not(.hidden)');
  await page.goBack();
  await page.waitForSelector('#lightbox-overlay.hidden', { state: 'attached' });
  assert.equal(await page.isVisible('#detail-overlay'), true);
  assert.equal(new URL(page.url()).hash, '#/asset/' + photo.id);
  await page.goBack();
  await panelClosed(page);
  assert.equal(new URL(page.url()).origin, h.base);
  await page.close();
});

test('a link that names a view wins over the saved filters, which apply without one', async () => {
  const page = await h.open();
  await page.selectOption('#filter-category', 'other');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  await page.goto(`${h.base}/?category=image&view=list#/asset/${sketch.id}`);
  await panelOpen(page);
  assert.equal(await detailTitle(page), 'sketch.png');
  assert.equal(await page.inputValue('#filter-category'), 'image');
  assert.match(await page.getAttribute('#gallery', 'class'), /\blist-view\b/);
  // The bare address: the saved filters.
  await page.goto(h.base + '/');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  assert.equal(await page.inputValue('#filter-category'), 'other');
  assert.equal(address(page), '/?category=other');
  // A link to an asset that is gone opens the view alone.
  await page.goto(`${h.base}/#/asset/no-such-asset`);
  await page.waitForSelector('#gallery .card');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.equal(new URL(page.url()).hash, '');
  await page.close();
});

test('Copy link puts the address of the asset in this view on the clipboard', async () => {
  await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.base });
  const page = await h.open();
  await page.fill('#filter-q', 'notes');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  await page.click(`.card[data-asset-id="${notes.id}"]`);
  await panelOpen(page);
  await page.click('#copy-link');
  await page.waitForSelector('#copy-link + .done-text');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, `${h.base}/?q=notes#/asset/${notes.id}`);
  const other = await h.context.newPage();
  await other.goto(copied);
  await panelOpen(other);
  assert.equal(await detailTitle(other), 'notes.txt');
  assert.equal(await other.inputValue('#filter-q'), 'notes');
  await other.close();
  await page.close();
});
