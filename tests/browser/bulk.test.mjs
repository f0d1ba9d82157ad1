// Select mode, the bulk bar and the projects panel.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cardIds, isIndexLoad, selection, start } from './harness.mjs';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

// Records the JSON bodies of the page's PATCH requests, by asset id.
function recordPatches(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() !== 'PATCH') return;
    const m = r.url().match(/\/api\/assets\/([^/?]+)$/);
    if (m) sent.push([m[1], JSON.parse(r.postData())]);
  });
  return sent;
}

async function selectCards(page, ids) {
  for (const id of ids) await page.click(`.card[data-asset-id="${id}"]`);
}

test('bulk tags merge into each shown asset and skip selected assets the filters hide', async () => {
  await h.clearLibrary();
  const tagged = await h.upload('tagged.txt', 'x');
  const bare = await h.upload('bare.txt', 'x');
  const hidden = await h.upload('hidden.png', 'x', 'image/png');
  await h.api('/api/assets/' + tagged.id, { method: 'PATCH', json: { tags: ['a', 'b'] } });

  const page = await h.open();
  const sent = recordPatches(page);
  await page.click('#select-mode-toggle');
  assert.equal(await page.isVisible('#bulk-actions-bar'), true);
  assert.equal(await page.textContent('#bulk-selection-count'), '0 selected');
  await selectCards(page, [hidden.id, tagged.id, bare.id]);
  assert.equal(await page.textContent('#bulk-selection-count'), '3 selected');
  assert.equal(await page.isChecked(`.card[data-asset-id="${tagged.id}"] .card-select`), true);

  // Hide the image; it stays selected.
  await page.selectOption('#filter-category', 'other');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 2);
  assert.equal(await page.textContent('#bulk-selection-count'), '3 selected');

  await page.click('#bulk-tag-input');
  await page.keyboard.type('b');
  await page.keyboard.press('Enter');
  await page.keyboard.type('C'); // left in the field: committed by the button
  await page.click('#bulk-tag-apply');
  await page.waitForFunction(() => document.querySelectorAll('#bulk-tag-chips .tag-chip').length === 0);
  await page.waitForFunction((id) => document.querySelector(`.card[data-asset-id="${id}"] .tags`)?.textContent === 'b, c', bare.id);

  assert.deepEqual(sent, [
    [tagged.id, { tags: ['a', 'b', 'c'] }],
    [bare.id, { tags: ['b', 'c'] }],
  ]);
  assert.equal((await h.api('/api/assets/' + hidden.id)).tags, null);
  assert.equal(await page.textContent('#bulk-selection-count'), '3 selected');

  // Ratings reach every selected asset, shown or not; Like asks nothing.
  const dialogs = h.dialogs(page);
  await page.click('#bulk-like');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .like-state.liked').length === 2);
  for (const id of [hidden.id, tagged.id, bare.id]) assert.equal((await h.api('/api/assets/' + id)).liked, 1);
  assert.deepEqual(sent.slice(2).map(([id]) => id), [hidden.id, tagged.id, bare.id]);

  dialogs.answer(false);
  await page.click('#bulk-like-clear');
  assert.deepEqual(dialogs.seen, ['Clear like/dislike on 3 selected asset(s)?']);
  assert.equal(sent.length, 5);
  dialogs.answer(true);
  await page.click('#bulk-like-clear');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .like-state.liked').length === 0);
  assert.equal((await h.api('/api/assets/' + hidden.id)).liked, 0);

  // Clear selection keeps select mode on.
  await page.click('#bulk-selection-clear');
  assert.equal(await page.textContent('#bulk-selection-count'), '0 selected');
  assert.equal(await page.isVisible('#bulk-actions-bar'), true);
  assert.equal(await page.$('#gallery .card.selected'), null);
  await page.close();
});

test('bulk add to project merges project lists; with no projects it does nothing', async () => {
  await h.clearLibrary();
  const inside = await h.upload('inside.txt', 'x');
  const outside = await h.upload('outside.txt', 'x');
  let page = await h.open();
  let sent = recordPatches(page);
  await page.click('#select-mode-toggle');
  await selectCards(page, [inside.id, outside.id]);
  assert.equal(await page.$$eval('#bulk-project-select option', (o) => o.length), 0);
  await page.click('#bulk-project-apply');
  assert.deepEqual(sent, []);
  await page.close();

  const garden = await h.api('/api/projects', { method: 'POST', json: { name: 'Garden' } });
  const shed = await h.api('/api/projects', { method: 'POST', json: { name: 'Shed' } });
  await h.api('/api/assets/' + inside.id, { method: 'PATCH', json: { project_ids: [shed.id, garden.id] } });
  page = await h.open();
  sent = recordPatches(page);
  await page.click('#select-mode-toggle');
  await selectCards(page, [inside.id, outside.id]);
  assert.deepEqual(await page.$$eval('#bulk-project-select option', (o) => o.map((x) => x.textContent)), ['Garden', 'Shed']);
  // The chosen project survives the bar's updates on selection changes.
  await page.selectOption('#bulk-project-select', shed.id);
  await selectCards(page, [outside.id, outside.id]);
  assert.equal(await page.inputValue('#bulk-project-select'), shed.id);
  await page.selectOption('#bulk-project-select', garden.id);
  // The gallery reloads once every asset has been sent.
  const reloaded = page.waitForResponse(isIndexLoad);
  await page.click('#bulk-project-apply');
  await reloaded;
  const served = await h.api('/api/assets');
  assert.ok(served.every((a) => a.project_ids && a.project_ids.length >= 1));

  // The asset already in the project is sent its unchanged list (the
  // server orders an asset's projects by name).
  assert.deepEqual(sent, [
    [inside.id, { project_ids: [garden.id, shed.id] }],
    [outside.id, { project_ids: [garden.id] }],
  ]);
  assert.deepEqual((await h.api('/api/assets/' + outside.id)).project_ids, [garden.id]);
  await page.close();
});

test('bulk delete asks with the count and empties the selection', async () => {
  await h.clearLibrary();
  const keep = await h.upload('keep.txt', 'x');
  const gone1 = await h.upload('gone-1.txt', 'x');
  const gone2 = await h.upload('gone-2.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click('#select-mode-toggle');
  await selectCards(page, [gone1.id, gone2.id]);

  dialogs.answer(false);
  await page.click('#bulk-delete');
  assert.equal((await h.api('/api/assets')).length, 3);
  dialogs.answer(true);
  await page.click('#bulk-delete');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  assert.deepEqual(dialogs.seen, Array(2).fill('Delete 2 selected asset(s)? This cannot be undone.'));
  assert.deepEqual((await h.api('/api/assets')).map((a) => a.id), [keep.id]);
  assert.equal(await page.textContent('#bulk-selection-count'), '0 selected');

  // Leaving select mode hides the bar and drops the checkboxes.
  await page.click(`.card[data-asset-id="${keep.id}"]`);
  await page.click('#select-mode-toggle');
  assert.equal(await page.isVisible('#bulk-actions-bar'), false);
  assert.equal(await page.$('.card-select'), null);
  // ...and forgets the selection: select mode comes back empty.
  await page.click('#select-mode-toggle');
  assert.deepEqual(await selection(page), { ids: [], count: '0 selected' });
  await page.close();
});

test('group toggles select and deselect a whole group', async () => {
  await h.clearLibrary();
  const img = await h.upload('one.png', 'x', 'image/png');
  const txt1 = await h.upload('one.txt', 'x');
  const txt2 = await h.upload('two.txt', 'x');
  const page = await h.open();
  await page.selectOption('#group-by', 'category');
  await page.click('#select-mode-toggle');
  await page.click('section.group:has-text("FILE (2)") .group-select-toggle');
  const chosen = await selection(page);
  assert.deepEqual({ ids: chosen.ids.sort(), count: chosen.count }, { ids: [txt1.id, txt2.id].sort(), count: '2 selected' });
  assert.equal(await page.textContent('section.group:has-text("FILE (2)") .group-select-toggle'), 'Deselect group');
  assert.equal(await page.textContent('section.group:has-text("IMAGE (1)") .group-select-toggle'), 'Select group');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  await page.click('section.group:has-text("FILE (2)") .group-select-toggle');
  assert.deepEqual(await selection(page), { ids: [], count: '0 selected' });
  await page.click(`.card[data-asset-id="${img.id}"]`);
  assert.equal(await page.textContent('#bulk-selection-count'), '1 selected');
  await page.close();
});

test('projects panel: create, rename and delete, keeping the assets', async () => {
  await h.clearLibrary();
  const asset = await h.upload('member.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  assert.equal(await page.textContent('#projects-list'), 'No projects yet.');

  await page.fill('#project-name', '   ');
  await page.click('#project-form button[type="submit"]');
  assert.equal(await h.api('/api/projects'), null);
  await page.fill('#project-name', '  Attic  ');
  await page.click('#project-form button[type="submit"]');
  await page.waitForSelector('#projects-list li[data-project-id]');
  assert.equal(await page.inputValue('#project-name'), '');
  const [attic] = await h.api('/api/projects');
  assert.equal(attic.name, 'Attic');
  assert.equal(await page.inputValue('#projects-list .project-rename'), 'Attic');
  await h.api('/api/assets/' + asset.id, { method: 'PATCH', json: { project_ids: [attic.id] } });

  // A taken name is refused by the server, which says why; the name stays
  // in the field.
  await page.fill('#project-name', 'Attic');
  await page.click('#project-form button[type="submit"]');
  await page.waitForSelector('#project-form .error-text[role="alert"]');
  assert.equal(await page.inputValue('#project-name'), 'Attic');
  assert.equal((await h.api('/api/projects')).length, 1);

  // The project filter keeps its choice across the rename.
  await page.selectOption('#filter-project', attic.id);
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  await page.fill('#projects-list .project-rename', '   ');
  await page.click('#projects-list .project-save');
  assert.equal((await h.api('/api/projects'))[0].name, 'Attic');
  await page.fill('#projects-list .project-rename', 'Loft');
  await page.click('#projects-list .project-save');
  await page.waitForSelector(`#filter-project option[value="${attic.id}"]:text("Loft")`, { state: 'attached' });
  assert.equal((await h.api('/api/projects'))[0].name, 'Loft');
  assert.equal(await page.inputValue('#filter-project'), attic.id);

  dialogs.answer(false);
  await page.click('#projects-list .project-delete');
  assert.equal((await h.api('/api/projects')).length, 1);
  dialogs.answer(true);
  await page.click('#projects-list .project-delete');
  await page.waitForSelector('#projects-list li:text("No projects yet.")');
  assert.deepEqual(
    dialogs.seen,
    Array(2).fill('Delete project "Loft"? Assets keep their files but lose this project assignment.')
  );
  const kept = await h.api('/api/assets/' + asset.id);
  assert.deepEqual(kept.project_ids, []);
  // The deleted project's filter falls back to all projects.
  assert.equal(await page.inputValue('#filter-project'), '');
  await page.waitForSelector(`.card[data-asset-id="${asset.id}"]`);
  await page.close();
});

test('projects panel: counts, Show filters the gallery, and a long name shows in full', async () => {
  await h.clearLibrary();
  const long = 'Client: Acme Corporation, north building extension, phase two';
  const acme = await h.api('/api/projects', { method: 'POST', json: { name: long } });
  const empty = await h.api('/api/projects', { method: 'POST', json: { name: 'Empty' } });
  const members = [await h.upload('one.txt', 'x'), await h.upload('two.txt', 'x')];
  await h.upload('outside.txt', 'x');
  for (const m of members) await h.api('/api/assets/' + m.id, { method: 'PATCH', json: { project_ids: [acme.id] } });

  const page = await h.open();
  const item = (p) => page.locator(`#projects-list li[data-project-id="${p.id}"]`);
  await page.waitForFunction(() => document.querySelector('#projects-list .project-count')?.textContent !== '');
  assert.equal(await item(acme).locator('.project-count').textContent(), '2 assets');
  assert.equal(await item(empty).locator('.project-count').textContent(), '0 assets');

  await item(acme).locator('.project-show').click();
  assert.equal(await page.inputValue('#filter-project'), acme.id);
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 2);
  assert.deepEqual((await cardIds(page)).sort(), members.map((m) => m.id).sort());

  // Removing a member from the project recounts after the gallery reloads.
  await h.api('/api/assets/' + members[0].id, { method: 'PATCH', json: { project_ids: [] } });
  await page.selectOption('#filter-project', '');
  await page.waitForFunction(
    (id) => document.querySelector(`li[data-project-id="${id}"] .project-count`).textContent === '1 asset',
    acme.id
  );

  // The whole name: in the tooltip, and wrapped inside the field while it
  // has the focus; Enter renames.
  const field = item(acme).locator('.project-rename');
  assert.equal(await field.getAttribute('title'), long);
  const rest = await field.boundingBox();
  await field.focus();
  const editing = await field.evaluate((f) => ({ height: f.clientHeight, fits: f.scrollHeight <= f.clientHeight + 1, wide: f.scrollWidth <= f.clientWidth }));
  assert.ok(editing.height > rest.height, `field grows while edited: ${editing.height} > ${rest.height}`);
  assert.ok(editing.fits && editing.wide, JSON.stringify(editing));
  await field.fill('Acme');
  await field.press('Enter');
  await page.waitForFunction((id) => document.querySelector(`li[data-project-id="${id}"] .project-rename`)?.title === 'Acme', acme.id);
  assert.equal((await h.api('/api/projects')).find((p) => p.id === acme.id).name, 'Acme');
  await page.close();
});

test('bulk removal of tags and of a project, and a bulk license, change only the assets they concern', async () => {
  await h.clearLibrary();
  const project = await h.api('/api/projects', { method: 'POST', json: { name: 'Mill' } });
  const other = await h.api('/api/projects', { method: 'POST', json: { name: 'Other' } });
  const both = await h.upload('both.txt', 'x');
  const one = await h.upload('one.txt', 'x');
  const none = await h.upload('none.txt', 'x');
  await h.api('/api/assets/' + both.id, { method: 'PATCH', json: { tags: ['a', 'keep', 'b'], project_ids: [project.id, other.id] } });
  await h.api('/api/assets/' + one.id, { method: 'PATCH', json: { tags: ['b'], project_ids: [project.id] } });
  const page = await h.open();
  const sent = recordPatches(page);
  // Reads of a single record by id: the bulk actions read the records they
  // need together, never one by one.
  let reads = 0;
  page.on('request', (r) => {
    const ids = new URL(r.url()).searchParams.get('ids');
    if (r.method() === 'GET' && ids !== null && !ids.includes(',')) reads++;
  });
  await page.click('#select-mode-toggle');
  await selectCards(page, [both.id, one.id, none.id]);
  await page.waitForFunction(() => document.querySelector('#gallery .card .tags')); // drawn
  reads = 0;

  await page.fill('#bulk-tag-input', 'a');
  await page.keyboard.press('Enter');
  await page.keyboard.type('b'); // left in the field: committed by the button
  await page.click('#bulk-tag-remove');
  await page.waitForFunction(() => document.querySelectorAll('#bulk-tag-chips .tag-chip').length === 0);
  await page.waitForFunction((id) => document.querySelector(`.card[data-asset-id="${id}"] .tags`)?.textContent === 'keep', both.id);
  assert.deepEqual(sent, [
    [both.id, { tags: ['keep'] }],
    [one.id, { tags: [] }],
  ]);

  await page.selectOption('#bulk-project-select', project.id);
  await page.click('#bulk-project-remove');
  await page.waitForSelector('#bulk-actions-bar .done-text');
  assert.deepEqual(sent.slice(2), [
    [both.id, { project_ids: [other.id] }],
    [one.id, { project_ids: [] }],
  ]);
  assert.deepEqual((await h.api('/api/assets/' + both.id)).project_ids, [other.id]);

  await page.fill('#bulk-license', 'CC-BY-4.0');
  const licensed = Promise.all([both, one, none].map((a) => page.waitForResponse((r) => r.request().method() === 'PATCH' && r.url().endsWith(a.id))));
  await page.click('#bulk-license-apply');
  await licensed;
  assert.deepEqual(sent.slice(4), [both.id, one.id, none.id].map((id) => [id, { license: 'CC-BY-4.0' }]));
  for (const a of [both, one, none]) assert.equal((await h.api('/api/assets/' + a.id)).license, 'CC-BY-4.0');
  assert.equal(reads, 0);
  assert.equal(await page.textContent('#bulk-selection-count'), '3 selected');
  await page.close();
});

test('on a phone the bulk bar is one short band until More actions opens the rest', async () => {
  await h.clearLibrary();
  const a = await h.upload('phone-a.txt', 'x');
  const page = await h.open();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.click('#filters-toggle');
  await page.click('#select-mode-toggle');
  await selectCards(page, [a.id]);
  const height = () => page.$eval('#bulk-actions-bar', (b) => b.getBoundingClientRect().height);
  const band = await height();
  assert.ok(band <= 60, `bar ${band} px`);
  assert.equal(await page.isVisible('#bulk-tag-input'), false);
  assert.equal(await page.isVisible('#bulk-delete'), false);
  await page.click('#bulk-more');
  assert.equal(await page.getAttribute('#bulk-more', 'aria-expanded'), 'true');
  assert.equal(await page.isVisible('#bulk-tag-input'), true);
  assert.equal(await page.isVisible('#bulk-license-apply'), true);
  assert.equal(await page.isVisible('#bulk-delete'), true);
  await page.click('#bulk-more');
  assert.equal(await page.isVisible('#bulk-tag-input'), false);
  await page.close();
});
