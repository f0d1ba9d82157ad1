// The gallery: uploads from the header, saved filters, grouping, Prev/Next
// order, the drag rule and the tag filter's suggestions.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cardIds, chooseFilter, detailTitle, makePng, selection, start } from './harness.mjs';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

test('uploading one file keeps the selection; uploading three selects exactly those three', async () => {
  await h.clearLibrary();
  const existing = await h.upload('existing.txt', 'x');
  const page = await h.open();

  // Select mode on with one asset selected before the uploads.
  await page.click('#select-mode-toggle');
  await page.click(`.card[data-asset-id="${existing.id}"]`);
  assert.deepEqual(await selection(page), { ids: [existing.id], count: '1 selected' });

  // Choosing the files uploads them, with the description typed before.
  await page.fill('#upload-description', '  kept as typed ');
  await page.setInputFiles('#upload-file', { name: 'single.txt', mimeType: 'text/plain', buffer: Buffer.from('1') });
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 2);
  assert.deepEqual(await selection(page), { ids: [existing.id], count: '1 selected' });
  assert.equal(await page.inputValue('#upload-description'), '');
  const single = ((await h.api('/api/assets')) || []).find((a) => a.original_name === 'single.txt');
  assert.equal(single.description, '  kept as typed ');

  const batch = ['a.png', 'b.png', 'c.png'].map((name, i) => ({
    name,
    mimeType: 'image/png',
    buffer: makePng(4 + i, 4),
  }));
  await page.fill('#upload-description', 'batch');
  await page.setInputFiles('#upload-file', batch);
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 5);
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card.selected').length === 3);

  const all = (await h.api('/api/assets')) || [];
  const batchIds = ['a.png', 'b.png', 'c.png'].map((n) => all.find((a) => a.original_name === n).id);
  const shown = await selection(page);
  assert.deepEqual({ ids: shown.ids.sort(), count: shown.count }, { ids: [...batchIds].sort(), count: '3 selected' });
  assert.equal(await page.isVisible('#bulk-actions-bar'), true);
  assert.match(await page.getAttribute('#select-mode-toggle', 'class'), /\bactive\b/);
  for (const id of batchIds) {
    assert.equal(all.find((a) => a.id === id).description, 'batch');
  }
  // The batch is selected in upload order: a bulk action walks it so.
  const rated = [];
  page.on('request', (r) => {
    if (r.method() === 'PATCH') rated.push(r.url().split('/').pop());
  });
  await page.click('#bulk-like');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .like-state.liked').length === 3);
  assert.deepEqual(rated, batchIds);
  await page.close();
});

test('filters, grouping and view survive a reload; a vanished project is not restored', async () => {
  await h.clearLibrary();
  const project = await h.api('/api/projects', { method: 'POST', json: { name: 'Kitchen' } });
  const liked = await h.upload('oak-table.png', makePng(4, 4), 'image/png');
  await h.api('/api/assets/' + liked.id, { method: 'PATCH', json: { liked: 1, project_ids: [project.id] } });
  const other = await h.upload('oak-chair.txt', 'x', 'text/plain');
  await h.upload('pine.png', makePng(4, 4), 'image/png');

  const page = await h.open();
  // Each "reload" opens the bare address, which names no view, so that the
  // saved filters are what restores it (a link's view is links.test.mjs's).
  await page.fill('#filter-q', 'oak');
  await page.selectOption('#filter-category', 'image');
  await page.selectOption('#filter-liked', '1');
  await page.selectOption('#filter-project', project.id);
  await page.selectOption('#group-by', 'category');
  await page.click('#view-list');
  await page.click('#grid-size-toggle [data-size="large"]');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  assert.deepEqual(await cardIds(page), [liked.id]);

  await page.goto(h.base + '/');
  await page.waitForSelector('#gallery .card');
  assert.equal(await page.inputValue('#filter-q'), 'oak');
  assert.equal(await page.inputValue('#filter-category'), 'image');
  assert.equal(await page.inputValue('#filter-liked'), '1');
  assert.equal(await page.inputValue('#filter-project'), project.id);
  assert.equal(await page.inputValue('#group-by'), 'category');
  assert.deepEqual(await cardIds(page), [liked.id]);
  const classes = await page.getAttribute('#gallery', 'class');
  assert.match(classes, /\blist-view\b/);
  assert.match(classes, /\bgrid-size-large\b/);
  assert.doesNotMatch(classes, /grid-size-small/);
  assert.match(await page.getAttribute('#view-list', 'class'), /\bactive\b/);
  assert.match(await page.getAttribute('#grid-size-toggle [data-size="large"]', 'class'), /\bactive\b/);
  assert.equal(await page.textContent('.group-title-label'), 'IMAGE (1)');

  // The project is deleted elsewhere: its stored choice is dropped on restore.
  await h.api('/api/projects/' + project.id, { method: 'DELETE' });
  await page.goto(h.base + '/');
  await page.waitForSelector('#gallery .card');
  assert.equal(await page.inputValue('#filter-project'), '');
  assert.deepEqual(await cardIds(page), [liked.id]);

  // A stored state that is not JSON leaves every control at its default.
  await page.evaluate(() => localStorage.setItem('kivo-filter-state', '{not json'));
  await page.goto(h.base + '/');
  await page.waitForSelector('#gallery .card');
  assert.equal(await page.inputValue('#filter-q'), '');
  assert.equal(await page.inputValue('#group-by'), '');
  assert.equal((await cardIds(page)).length, 3);
  assert.ok((await cardIds(page)).includes(other.id));
  await page.close();
});

test('a project\'s Show shows it alone, Clear filters clears them all, CNC is a category, and a choice loads once', async () => {
  await h.clearLibrary();
  const project = await h.api('/api/projects', { method: 'POST', json: { name: 'Lathe' } });
  const inProject = [await h.upload('spindle.ngc', 'G0 X1\n'), await h.upload('chuck.txt', 'x')];
  for (const a of inProject) await h.api('/api/assets/' + a.id, { method: 'PATCH', json: { project_ids: [project.id] } });
  const loose = await h.upload('loose.png', makePng(4, 4), 'image/png');
  const page = await h.open();
  let loads = 0;
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/asset-index') loads++;
  });

  // The category filter offers CNC after DXF, and one choice loads once.
  const labels = await page.$$eval('#filter-category option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(labels.slice(labels.findIndex(([v]) => v === 'dxf'), -1), [['dxf', 'DXF'], ['cnc', 'CNC']]);
  await page.selectOption('#filter-category', 'cnc');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  await page.waitForTimeout(600); // longer than the typing pause: a second load would be on its way
  assert.equal(loads, 1);
  assert.deepEqual(await cardIds(page), [inProject[0].id]);

  // Filters that leave the project out: Show still shows all of it.
  await page.fill('#filter-q', 'nothing-matches');
  await page.waitForSelector('#gallery .empty');
  await page.click(`#projects-list li[data-project-id="${project.id}"] .project-show`);
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 2);
  assert.deepEqual((await cardIds(page)).sort(), inProject.map((a) => a.id).sort());
  assert.equal(await page.inputValue('#filter-q'), '');
  assert.equal(await page.inputValue('#filter-category'), '');
  assert.equal(await page.inputValue('#filter-project'), project.id);

  await page.selectOption('#filter-liked', '-1');
  await page.waitForSelector('#gallery .empty');
  await page.click('#clear-filters');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 3);
  assert.ok((await cardIds(page)).includes(loose.id));
  for (const id of ['#filter-q', '#filter-category', '#filter-tag', '#filter-project', '#filter-liked']) {
    assert.equal(await page.inputValue(id), '', id);
  }
  await page.close();
});

test('grouped by project, an asset in two projects shows twice and Prev/Next visits it once', async () => {
  await h.clearLibrary();
  const p1 = await h.api('/api/projects', { method: 'POST', json: { name: 'Alpha' } });
  const p2 = await h.api('/api/projects', { method: 'POST', json: { name: 'beta' } });
  const loose = await h.upload('loose.txt', 'x');
  const single = await h.upload('single.txt', 'x');
  const both = await h.upload('both.txt', 'x');
  await h.api('/api/assets/' + both.id, { method: 'PATCH', json: { project_ids: [p1.id, p2.id] } });
  await h.api('/api/assets/' + single.id, { method: 'PATCH', json: { project_ids: [p1.id] } });

  const page = await h.open();
  // Ungrouped, the cards are in the server's order.
  const served = await cardIds(page);
  await page.selectOption('#group-by', 'project');
  const labels = await page.$$eval('.group-title-label', (ls) => ls.map((l) => l.textContent));
  // Locale-aware order: "Alpha" < "beta" < "No project".
  assert.deepEqual(labels, ['Alpha (2)', 'beta (1)', 'No project (1)']);
  // Inside a group the cards keep the server's order (uploads within one
  // second may come in either order).
  const alpha = served.filter((id) => id === both.id || id === single.id);
  assert.deepEqual(await cardIds(page), [...alpha, both.id, loose.id]);

  // Prev/Next follow the cards, each asset once: Prev from the first wraps
  // to the last, and Next walks the rest in that order.
  const order = [...alpha, loose.id];
  const names = { [both.id]: 'both.txt', [single.id]: 'single.txt', [loose.id]: 'loose.txt' };
  await page.click(`.card[data-asset-id="${order[0]}"]`);
  await page.click('#nav-prev-asset');
  assert.equal(await detailTitle(page), 'loose.txt');
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await page.click('#nav-next-asset');
    seen.push(await detailTitle(page));
  }
  assert.deepEqual(seen, order.map((id) => names[id]));
  await page.click('#close-detail');

  // Collapsing a group hides its cards and lasts through a redraw.
  await page.click('.group-title-label >> text=Alpha (2)');
  assert.match(await page.getAttribute('section.group:first-of-type', 'class'), /\bcollapsed\b/);
  await page.selectOption('#group-by', '');
  await page.selectOption('#group-by', 'project');
  assert.match(await page.getAttribute('section.group:first-of-type', 'class'), /\bcollapsed\b/);
  assert.equal(await page.isVisible(`section.group:first-of-type .card`), false);

  // By file type the groups follow the labels' order.
  await h.upload('m.stl', 'solid\nendsolid\n');
  await h.upload('s.svg', '<svg xmlns="http://www.w3.org/2000/svg"/>', 'image/svg+xml');
  await h.upload('p.nc', 'G0 X0\n');
  await page.reload();
  await page.waitForSelector('#gallery .card');
  await page.selectOption('#group-by', 'category');
  const typeLabels = await page.$$eval('.group-title-label', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(typeLabels, ['3D (1)', 'CNC (1)', 'FILE (3)', 'SVG (1)']);
  await page.close();
});

test('a press that moves more than 5 px neither opens nor selects a card', async () => {
  await h.clearLibrary();
  const asset = await h.upload('drag.txt', 'x');
  const page = await h.open();
  // Measured at each press: the bulk bar of select mode moves the card down.
  const press = async (dx, dy) => {
    const box = await page.locator(`.card[data-asset-id="${asset.id}"]`).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy);
    await page.mouse.up();
  };

  await press(6, 0);
  assert.equal(await page.isVisible('#detail-overlay'), false);
  await press(0, -6);
  assert.equal(await page.isVisible('#detail-overlay'), false);
  await press(5, 5);
  assert.equal(await page.isVisible('#detail-overlay'), true);
  await page.click('#close-detail');

  await page.click('#select-mode-toggle');
  await press(0, 8);
  assert.deepEqual(await selection(page), { ids: [], count: '0 selected' });
  await press(3, 0);
  assert.deepEqual(await selection(page), { ids: [asset.id], count: '1 selected' });
  await page.close();
});

test('the tag filter suggests stored tags and picking one filters the gallery', async () => {
  await h.clearLibrary();
  const wood = await h.upload('wood.txt', 'x');
  const metal = await h.upload('metal.txt', 'x');
  await h.api('/api/assets/' + wood.id, { method: 'PATCH', json: { tags: ['wood-panel'] } });
  await h.api('/api/assets/' + metal.id, { method: 'PATCH', json: { tags: ['metal'] } });

  const page = await h.open();
  await page.click('#filter-tag');
  await page.keyboard.type('WdPnl');
  await page.waitForSelector('#filter-tag-suggest:not(.hidden) li');
  assert.deepEqual(
    await page.$$eval('#filter-tag-suggest li', (ls) => ls.map((l) => l.dataset.tag)),
    ['wood-panel']
  );
  // A typed capital is sent as typed and matches nothing.
  await page.waitForFunction(() => document.querySelector('#gallery .empty')?.textContent === 'No assets found.');
  assert.deepEqual(await cardIds(page), []);

  await page.keyboard.press('ArrowDown');
  assert.match(await page.getAttribute('#filter-tag-suggest li', 'class'), /\bhighlighted\b/);
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#filter-tag'), 'wood-panel');
  assert.equal(await page.isVisible('#filter-tag-suggest'), false);
  await page.waitForFunction((id) => {
    const cards = document.querySelectorAll('#gallery .card');
    return cards.length === 1 && cards[0].dataset.assetId === id;
  }, wood.id);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kivo-filter-state')))['filter-tag'], 'wood-panel');

  // "+ Create a project…" filters nothing and moves the cursor to the new-project field.
  await page.selectOption('#filter-project', '__create__');
  assert.equal(await page.inputValue('#filter-project'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'project-name');
  await page.close();
});

// A tetrahedron in ASCII STL: small enough to render quickly in software.
const TETRA_STL = `solid t
facet normal 0 0 -1
outer loop
vertex 0 0 0
vertex 1 0 0
vertex 0 1 0
endloop
endfacet
facet normal 0 -1 0
outer loop
vertex 0 0 0
vertex 0 0 1
vertex 1 0 0
endloop
endfacet
facet normal -1 0 0
outer loop
vertex 0 0 0
vertex 0 1 0
vertex 0 0 1
endloop
endfacet
facet normal 1 1 1
outer loop
vertex 1 0 0
vertex 0 0 1
vertex 0 1 0
endloop
endfacet
endsolid t
`;

test('a 3D card shows its snapshot, runs a live view only while hovered, and a redraw releases it', async () => {
  await h.clearLibrary();
  const model = await h.upload('tetra.stl', TETRA_STL, 'model/stl');
  const page = await h.open();
  const thumb = `.card[data-asset-id="${model.id}"] .thumb`;
  await page.waitForSelector(`${thumb} img[src^="data:image/png"]`, { timeout: 20000 });
  const snapshot = await page.getAttribute(`${thumb} img`, 'src');
  // A live view's canvas tells when the view is torn down: its drawing
  // context is lost then.
  const watchRelease = async () => {
    const canvas = await page.waitForSelector(`${thumb} canvas`, { timeout: 20000 });
    await canvas.evaluate((c) => {
      c.dataset.released = 'no';
      c.addEventListener('webglcontextlost', () => (c.dataset.released = 'yes'));
    });
    return canvas;
  };
  const released = (canvas) => page.waitForFunction((c) => c.dataset.released === 'yes', canvas);

  await page.hover(thumb);
  const first = await watchRelease();
  await page.mouse.move(1200, 850);
  await page.waitForSelector(`${thumb} img`);
  await page.waitForFunction(() => document.querySelectorAll('canvas').length === 0);
  await released(first);
  assert.equal(await page.getAttribute(`${thumb} img`, 'src'), snapshot);

  // Redrawn while the pointer is over it (regrouping redraws the gallery):
  // the live view must not outlive its card, and the new card shows the
  // snapshot taken before, from the moment it is drawn, without asking the
  // server for a thumbnail.
  await page.hover(thumb);
  const second = await watchRelease();
  const thumbnailRequests = [];
  page.on('request', (r) => {
    if (r.url().includes(`/api/assets/${model.id}/thumbnail`)) thumbnailRequests.push(r.method() + ' ' + r.url());
  });
  await page.evaluate((sel) => {
    const old = document.querySelector(sel);
    const observer = new MutationObserver(() => {
      const now = document.querySelector(sel);
      if (!now || now === old) return;
      document.getElementById('gallery').dataset.redrawnThumb = now.querySelector('img')?.getAttribute('src') ?? '';
      observer.disconnect();
    });
    observer.observe(document.getElementById('gallery'), { childList: true, subtree: true });
  }, thumb);
  await page.selectOption('#group-by', 'category');
  await page.waitForSelector('.group-title-label');
  assert.equal(await page.getAttribute('#gallery', 'data-redrawn-thumb'), snapshot);
  await released(second);
  assert.deepEqual(thumbnailRequests, []);
  await page.close();
});

test('a slow gallery reply for an older filter does not overwrite the newer one', async () => {
  await h.clearLibrary();
  await h.upload('apple.txt', 'x');
  await h.upload('banana.txt', 'x');
  const page = await h.open();
  // The reply for "apple" is held until the one for "banana" has come.
  const fast = page.waitForResponse(/\/api\/asset-index\?q=banana$/);
  await page.route(/\/api\/asset-index\?q=apple$/, async (route) => {
    await fast;
    await route.continue();
  });
  const slow = page.waitForResponse(/\/api\/asset-index\?q=apple$/);
  const asked = page.waitForRequest(/\/api\/asset-index\?q=apple$/);
  await page.fill('#filter-q', 'apple');
  await asked;
  await page.fill('#filter-q', 'banana');
  await slow;
  await page.waitForTimeout(100);
  const names = await page.$$eval('#gallery .card .name', (ns) => ns.map((n) => n.textContent));
  assert.deepEqual(names, ['banana.txt']);
  await page.close();
});

test('fixed group titles: a project named "No project" shares its group, a project not loaded is "Unknown project"; regrouping asks the server nothing', async () => {
  await h.clearLibrary();
  const named = await h.api('/api/projects', { method: 'POST', json: { name: 'No project' } });
  const inNamed = await h.upload('in-named.txt', 'x');
  const loose = await h.upload('loose.txt', 'x');
  const late = await h.upload('late.txt', 'x');
  await h.api('/api/assets/' + inNamed.id, { method: 'PATCH', json: { project_ids: [named.id] } });
  const page = await h.open();

  // A project made after the page loaded its projects.
  const fresh = await h.api('/api/projects', { method: 'POST', json: { name: 'Fresh' } });
  await h.api('/api/assets/' + late.id, { method: 'PATCH', json: { project_ids: [fresh.id] } });
  const served = await chooseFilter(page, '#filter-category', 'other');
  assert.deepEqual(served.find((a) => a.id === late.id).project_ids, [fresh.id]);
  // The cards are drawn once their records are in, which may take a read of
  // its own after the index.
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 3);

  // The projects panel counts again after each load, the filter's above
  // included; those counts are no part of a regrouping.
  const requests = [];
  page.on('request', (r) => {
    if (!r.url().endsWith('/api/project-counts')) requests.push(r.url());
  });
  await page.selectOption('#group-by', 'project');
  const labels = await page.$$eval('.group-title-label', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(labels, ['No project (2)', 'Unknown project (1)']);
  const noProject = await page.$$eval('section.group:first-of-type .card', (cs) => cs.map((c) => c.dataset.assetId));
  assert.deepEqual(noProject.sort(), [inNamed.id, loose.id].sort());

  await page.click('#view-list');
  await page.click('#grid-size-toggle [data-size="medium"]');
  await page.selectOption('#group-by', 'category');
  await page.click('#view-grid');
  await page.waitForTimeout(300);
  assert.deepEqual(requests, []);
  await page.close();
});
