// The gallery at a few thousand assets: only the cards near the viewport
// are in the page, yet scrolling, jumping, grouping, selecting a group and
// Prev/Next reach every asset.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { detailTitle, start } from './harness.mjs';

const ASSETS = 2400;
const CNC_EVERY = 4; // every fourth file is a CNC program, the rest plain files
const UPLOADERS = 8;

let h;
let listing; // every record, in the server's order
before(async () => {
  h = await start();
  const project = await h.api('/api/projects', { method: 'POST', json: { name: 'Boat' } });
  let next = 0;
  const uploader = async () => {
    while (next < ASSETS) {
      const k = next++;
      const ext = k % CNC_EVERY === 0 ? 'nc' : 'txt';
      const asset = await h.upload(`item-${String(k).padStart(4, '0')}.${ext}`, 'x');
      if (k % 10 === 0) await h.api('/api/assets/' + asset.id, { method: 'PATCH', json: { project_ids: [project.id] } });
    }
  };
  await Promise.all(Array.from({ length: UPLOADERS }, uploader));
  listing = await h.api('/api/assets');
});
after(async () => {
  await h?.stop();
});

// The ids of the real cards whose box meets the viewport.
const cardsInView = (page) =>
  page.$$eval('#gallery .card', (cards) =>
    cards
      .filter((c) => {
        const r = c.getBoundingClientRect();
        return r.bottom > 0 && r.top < window.innerHeight;
      })
      .map((c) => c.dataset.assetId)
  );

// Waits until the gallery has redrawn for the scroll position and every
// card in the page has its record.
async function settled(page) {
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await frames();
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card-placeholder').length === 0);
  await frames();
}

async function scrollToFraction(page, fraction) {
  await page.evaluate((f) => {
    const g = document.getElementById('gallery');
    const top = g.getBoundingClientRect().top + window.scrollY;
    window.scrollTo(0, top + (g.offsetHeight - window.innerHeight) * f);
  }, fraction);
}

test('a few cards in the page at any scroll; a jump to the middle and the end shows the assets there', async () => {
  const page = await h.open();
  const bound = await page.$$eval('#gallery .card', (cs) => cs.length);
  assert.ok(bound > 0 && bound < 200, `${bound} cards in the page`);
  const height = await page.$eval('#gallery', (g) => g.offsetHeight);
  assert.ok(height > 30_000, `gallery ${height} px tall`);

  for (const fraction of [0.5, 1]) {
    await scrollToFraction(page, fraction);
    await settled(page);
    const shown = await cardsInView(page);
    assert.ok(shown.length > 0);
    const at = listing.findIndex((a) => a.id === shown[0]);
    assert.ok(Math.abs(at / ASSETS - fraction) < 0.05, `fraction ${fraction}: first card in view is #${at}`);
    assert.ok((await page.$$eval('#gallery .card', (cs) => cs.length)) < 200);
  }
  // The end shows the oldest asset.
  assert.ok((await cardsInView(page)).includes(listing[ASSETS - 1].id));
  await page.close();
});

test('grouped, every group is reachable, a whole group is selected, and Prev/Next cross groups', async () => {
  const page = await h.open();
  await page.selectOption('#group-by', 'category');
  const cnc = listing.filter((a) => a.category === 'cnc');
  const files = listing.filter((a) => a.category !== 'cnc');
  assert.equal(await page.textContent('.group-title-label'), `CNC (${cnc.length})`);

  // The second group's title comes into view after the first group's rows.
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await settled(page);
  const titles = await page.$$eval('.group-title-label', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(titles, [`FILE (${files.length})`]);
  assert.ok((await cardsInView(page)).includes(files[files.length - 1].id));

  // Select the whole CNC group from its title, though most of its cards
  // are not in the page.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('#select-mode-toggle');
  await page.click('section.group:has-text("CNC") .group-select-toggle');
  await page.waitForFunction((n) => document.getElementById('bulk-selection-count').textContent.includes(String(n)), cnc.length);
  assert.equal(await page.textContent('section.group:has-text("CNC") .group-select-toggle'), 'Deselect group');
  await page.click('section.group:has-text("CNC") .group-select-toggle');
  await page.click('#select-mode-toggle');

  // Prev from the first asset wraps to the last of the last group, whose
  // record the page has not read yet; Next from there comes back.
  await page.click(`.card[data-asset-id="${cnc[0].id}"]`);
  await page.click('#nav-prev-asset');
  await page.waitForFunction((name) => document.querySelector('#detail-panel h2')?.textContent === name, files[files.length - 1].original_name);
  await page.click('#nav-next-asset');
  await page.waitForFunction((name) => document.querySelector('#detail-panel h2')?.textContent === name, cnc[0].original_name);
  await page.click('#close-detail');

  // With the CNC group collapsed, the first plain file is at the top; its
  // Prev is the last CNC program, which a collapsed group still holds.
  await page.click('.group-title-label >> text=CNC');
  await page.click(`.card[data-asset-id="${files[0].id}"]`);
  await page.click('#nav-prev-asset');
  await page.waitForFunction((name) => document.querySelector('#detail-panel h2')?.textContent === name, cnc[cnc.length - 1].original_name);
  assert.equal(await detailTitle(page), cnc[cnc.length - 1].original_name);
  await page.close();
});
