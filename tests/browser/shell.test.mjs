// The client shell: theme, lightbox, and a page that keeps working when the
// viewer modules are missing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { makePng, start } from './harness.mjs';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

test('theme follows the system until the user picks one, and the pick is kept', async () => {
  const page = await h.context.newPage();
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(h.base + '/');
  await page.waitForSelector('#gallery .items, #gallery .empty');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.textContent('#theme-toggle'), 'Light mode');
  const darkBg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(darkBg, 'rgb(13, 17, 23)');

  await page.click('#theme-toggle');
  assert.equal(await page.evaluate(() => localStorage.getItem('kivo-theme')), 'light');
  assert.equal(await page.textContent('#theme-toggle'), 'Dark mode');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');

  // The stored choice wins over the system preference on the next visit.
  await page.reload();
  await page.waitForSelector('#gallery .items, #gallery .empty');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.evaluate(() => localStorage.removeItem('kivo-theme'));
  await page.close();
});

test('Escape closes the lightbox and leaves the detail panel open', async () => {
  const asset = await h.upload('photo.png', makePng(40, 30), 'image/png');
  const page = await h.open();
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.waitForSelector('#detail-overlay:not(.hidden) img.preview.zoomable');
  await page.waitForFunction(() => document.getElementById('meta-dynamic').textContent === '40 × 30px');

  await page.click('img.preview');
  await page.waitForSelector('#lightbox-overlay:not(.hidden)');
  assert.match(await page.getAttribute('#lightbox-img', 'src'), new RegExp(`/api/assets/${asset.id}/file\\?v=1$`));
  assert.equal(await page.getAttribute('#lightbox-img', 'alt'), 'photo.png');

  await page.keyboard.press('Escape');
  await page.waitForSelector('#lightbox-overlay.hidden', { state: 'attached' });
  assert.equal(await page.getAttribute('#lightbox-img', 'src'), null);
  assert.equal(await page.isVisible('#detail-overlay'), true);

  // A click on the dark background around the picture closes it too.
  await page.click('img.preview');
  await page.mouse.click(8, 8);
  assert.equal(await page.isVisible('#lightbox-overlay'), false);
  await page.close();
  await h.api('/api/assets/' + asset.id, { method: 'DELETE' });
});

test('without the viewer modules the gallery and the detail panel still work', async () => {
  const model = await h.upload('bracket.stl', 'solid x\nendsolid x\n', 'model/stl');
  const drawing = await h.upload('plan.dxf', '0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n', 'image/vnd.dxf');
  const page = await h.context.newPage();
  const dialogs = h.dialogs(page);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  const refused = []; // the viewer modules the page asked for
  await page.route(/\/js\/viewer(3d|dxf)\.js$/, (route) => {
    refused.push(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' });
  });
  await page.goto(h.base + '/');
  await page.waitForSelector(`.card[data-asset-id="${model.id}"]`);
  // The card asks for the 3D viewer to picture the model, and keeps its
  // label without it.
  for (let i = 0; i < 100 && !refused.includes('/js/viewer3d.js'); i++) await sleep(50);
  assert.ok(refused.includes('/js/viewer3d.js'), 'the page never asked for the 3D viewer');
  assert.equal((await page.textContent(`.card[data-asset-id="${model.id}"] .thumb`)).trim(), '3D');

  await page.hover(`.card[data-asset-id="${model.id}"] .thumb`);
  await page.click(`.card[data-asset-id="${model.id}"]`);
  await page.waitForSelector('#viewer3d-mount');
  assert.equal(await page.innerHTML('#viewer3d-mount'), '');
  await page.fill('#edit-description', 'still editable');
  const field = await page.$('#edit-description');
  // The field holds the text from the moment it is typed, so wait for the
  // save itself to be answered before reading the record.
  const saved = page.waitForResponse(
    (r) => r.request().method() === 'PATCH' && r.url().endsWith('/api/assets/' + model.id)
  );
  await page.click('#save-detail');
  assert.equal((await saved).status(), 200);
  assert.equal((await h.api('/api/assets/' + model.id)).description, 'still editable');
  // The panel takes the reply as its saved state once it says "Saved";
  // closing before then would ask about the edit that was just saved. It
  // shows the saved text, and closes without asking.
  await page.waitForSelector('#detail-panel .done-text');
  assert.equal(await field.inputValue(), 'still editable');

  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);
  await page.click(`.card[data-asset-id="${drawing.id}"]`);
  await page.waitForSelector('#viewerdxf-mount');
  assert.equal(await page.innerHTML('#viewerdxf-mount'), '');
  assert.equal(await page.textContent('#meta-dynamic'), '—');
  assert.deepEqual(pageErrors, []);
  await page.close();
});
