// The detail panel: editing and saving, the tag chip editor, the
// unsaved-changes guard, rating, delete, and its layout at two window sizes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chooseFilter, detailTitle, makePng, start } from './harness.mjs';

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

async function chips(page) {
  return page.$$eval('#tag-chips .tag-chip', (cs) => cs.map((c) => c.firstChild.textContent));
}

test('Save sends every field, with a typed but uncommitted tag saved normalised', async () => {
  const project = await h.api('/api/projects', { method: 'POST', json: { name: 'Workshop' } });
  const asset = await h.upload('bench.txt', 'x');
  await h.api('/api/assets/' + asset.id, { method: 'PATCH', json: { tags: ['old'] } });
  const page = await h.open();
  const dialogs = h.dialogs(page);
  const patches = [];
  page.on('request', (r) => {
    if (r.method() === 'PATCH') patches.push(JSON.parse(r.postData()));
  });

  await page.click(`.card[data-asset-id="${asset.id}"]`);
  assert.deepEqual(await chips(page), ['old']);
  // Backspace with text only edits the text; in the empty field it drops the last chip.
  await page.click('#tag-input');
  await page.keyboard.type('x');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await chips(page), ['old']);
  await page.keyboard.press('Backspace');
  assert.deepEqual(await chips(page), []);
  // Enter and "," commit; a tag that is already a chip adds nothing.
  await page.keyboard.type('Alpha');
  await page.keyboard.press('Enter');
  await page.keyboard.type('beta,');
  await page.keyboard.type('alpha');
  await page.keyboard.press('Enter');
  assert.deepEqual(await chips(page), ['alpha', 'beta']);
  assert.equal(await page.inputValue('#tag-input'), '');
  // The chip's button removes that chip.
  await page.click('#tag-chips .tag-chip:nth-child(2) button[aria-label="Remove beta"]');
  assert.deepEqual(await chips(page), ['alpha']);
  await page.click('#tag-input');
  await page.keyboard.type('Oak Wood');

  await page.fill('#edit-description', ' spaced <b>description</b> ');
  await page.click('summary >> text=License & source');
  await page.fill('#edit-license', 'CC-BY-4.0');
  await page.fill('#edit-source', 'https://example.invalid/bench');
  await page.click('summary >> text=Projects');
  await page.check(`#detail-projects input[value="${project.id}"]`);
  await page.click('#save-detail');
  // "Saved" comes once the whole page has taken the change in.
  await page.waitForSelector('#detail-panel .done-text');
  assert.ok(
    await page.$$eval('#detail-panel summary', (all) => all.some((s) => s.textContent === 'Projects (1)'))
  );

  assert.deepEqual(patches, [
    {
      description: ' spaced <b>description</b> ',
      license: 'CC-BY-4.0',
      source: 'https://example.invalid/bench',
      tags: ['alpha', 'oak-wood'],
      project_ids: [project.id],
    },
  ]);
  const saved = await h.api('/api/assets/' + asset.id);
  assert.deepEqual(saved.tags, ['alpha', 'oak-wood']);
  assert.equal(saved.description, ' spaced <b>description</b> ');
  assert.deepEqual(await chips(page), ['alpha', 'oak-wood']);
  // The markup in the description stays text, in the panel and in the card.
  assert.equal(await page.$('#detail-panel b'), null);
  assert.equal(await page.textContent(`.card[data-asset-id="${asset.id}"] .tags`), 'alpha, oak-wood');
  // The reopened panel holds the saved state: nothing is unsaved, so it
  // closes without asking.
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);
  // The new tag is known at once: the tag filter suggests it.
  await page.click('#filter-tag');
  await page.keyboard.type('oak');
  await page.waitForSelector('#filter-tag-suggest:not(.hidden) li');
  assert.ok((await page.$$eval('#filter-tag-suggest li', (ls) => ls.map((l) => l.dataset.tag))).includes('oak-wood'));
  await page.close();
});

test('unsaved changes are guarded on Cancel, on the backdrop, on Prev and on leaving the page', async () => {
  const first = await h.upload('guard-1.txt', 'x');
  await h.upload('guard-2.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);

  await page.click(`.card[data-asset-id="${first.id}"]`);
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false, 'a clean panel closes without asking');
  assert.deepEqual(dialogs.seen, []);

  // A text selection that ends on the backdrop is no backdrop click.
  await page.click(`.card[data-asset-id="${first.id}"]`);
  const field = await page.locator('#edit-description').boundingBox();
  await page.mouse.move(field.x + 10, field.y + 10);
  await page.mouse.down();
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.equal(await page.isVisible('#detail-overlay'), true);

  await page.fill('#edit-description', 'changed');
  dialogs.answer(false);
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), true);
  dialogs.answer(false);
  await page.mouse.click(5, 5); // the backdrop, outside the panel
  assert.equal(await page.isVisible('#detail-overlay'), true);
  dialogs.answer(false);
  await page.click('#nav-prev-asset');
  assert.equal(await detailTitle(page), 'guard-1.txt');
  assert.deepEqual(dialogs.seen, Array(3).fill('Discard unsaved changes to this asset?'));

  // Undoing the edit makes the panel clean again: it closes without asking.
  await page.fill('#edit-description', '');
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.equal(dialogs.seen.length, 3);
  // A new chip makes it dirty.
  await page.click(`.card[data-asset-id="${first.id}"]`);
  await page.fill('#tag-input', 'new');
  await page.keyboard.press('Enter');
  dialogs.answer(false);
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), true);
  assert.deepEqual(dialogs.seen, Array(4).fill('Discard unsaved changes to this asset?'));

  // Leaving the page asks the browser to confirm.
  const beforeUnload = new Promise((resolve) => {
    page.once('dialog', (d) => resolve(d.type()));
  });
  await page.close({ runBeforeUnload: true });
  assert.equal(await beforeUnload, 'beforeunload');

  // Prev with consent discards and moves.
  const page2 = await h.open();
  const dialogs2 = h.dialogs(page2);
  await page2.click(`.card[data-asset-id="${first.id}"]`);
  await page2.fill('#edit-description', 'changed');
  dialogs2.answer(true);
  await page2.click('#nav-next-asset');
  assert.notEqual(await detailTitle(page2), 'guard-1.txt');
  assert.equal((await h.api('/api/assets/' + first.id)).description, '');
  await page2.close();
});

test('rating applies at once; "Clear like" asks only when there is a rating', async () => {
  const asset = await h.upload('rated.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.fill('#edit-description', 'kept while rating');

  await page.click('.actions-like [data-like="1"]');
  await page.waitForSelector('.actions-like [data-like="1"].active-liked');
  assert.equal((await h.api('/api/assets/' + asset.id)).liked, 1);
  await page.waitForFunction((id) => document.querySelector(`.card[data-asset-id="${id}"] .like-state.liked`)?.textContent === 'Liked', asset.id);
  assert.equal(await page.inputValue('#edit-description'), 'kept while rating');

  dialogs.answer(false);
  await page.click('.actions-like [data-like="0"]');
  assert.deepEqual(dialogs.seen, ['Clear the like/dislike on this asset?']);
  assert.equal((await h.api('/api/assets/' + asset.id)).liked, 1);
  assert.match(await page.getAttribute('.actions-like [data-like="1"]', 'class'), /active-liked/);

  dialogs.answer(true);
  await page.click('.actions-like [data-like="0"]');
  await page.waitForSelector('.actions-like [data-like="0"].active-neutral');
  assert.equal((await h.api('/api/assets/' + asset.id)).liked, 0);
  assert.doesNotMatch(await page.getAttribute('.actions-like [data-like="1"]', 'class'), /active-liked/);

  // Already neutral: no question, the change is still sent.
  const sent = page.waitForRequest((r) => r.method() === 'PATCH');
  await page.click('.actions-like [data-like="0"]');
  assert.equal((await sent).postData(), '{"liked":0}');
  assert.equal(dialogs.seen.length, 2);

  await page.click('.actions-like [data-like="-1"]');
  await page.waitForSelector('.actions-like [data-like="-1"].active-disliked');
  assert.equal((await h.api('/api/assets/' + asset.id)).liked, -1);
  await page.close();
});

test('Delete asks with the name and removes the asset; with one card Prev and Next are disabled', async () => {
  await h.clearLibrary();
  const asset = await h.upload('doomed & one.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  assert.equal(await page.isDisabled('#nav-prev-asset'), true);
  assert.equal(await page.isDisabled('#nav-next-asset'), true);
  assert.equal(await page.textContent('.meta-grid dd'), 'other');

  dialogs.answer(false);
  await page.click('#delete-detail');
  assert.equal(await page.isVisible('#detail-overlay'), true);
  dialogs.answer(true);
  await page.click('#delete-detail');
  await page.waitForSelector('#detail-overlay.hidden', { state: 'attached' });
  assert.deepEqual(dialogs.seen, Array(2).fill('Delete "doomed & one.txt"? This cannot be undone.'));
  // The library is empty now: the gallery welcomes a first upload.
  assert.equal(await page.textContent('#gallery .welcome h2'), 'Welcome to KIVO');
  assert.equal(await h.api('/api/assets'), null);
  await page.close();
});

// 1.5 s of 8 kHz 8-bit mono silence as a WAV file.
function makeWav(seconds) {
  const rate = 8000;
  const samples = Math.round(rate * seconds);
  const buf = Buffer.alloc(44 + samples, 128);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + samples, 4);
  buf.write('WAVEfmt ', 8, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate, 28);
  buf.writeUInt16LE(1, 32);
  buf.writeUInt16LE(8, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(samples, 40);
  return buf;
}

test('an audio asset plays from its card and shows its duration in the panel', async () => {
  const asset = await h.upload('tone.wav', makeWav(1.5), 'audio/wav');
  const page = await h.open();
  const card = `.card[data-asset-id="${asset.id}"]`;
  assert.equal(await page.textContent(`${card} .thumb-audio-label`), 'AUDIO');
  assert.equal(await page.getAttribute(`${card} audio`, 'preload'), 'none');
  const play = `${card} .thumb-play`;
  assert.equal(await page.getAttribute(play, 'aria-label'), 'Play with sound');

  // The play button works the media and never opens the panel.
  await page.click(play);
  await page.waitForSelector(`${play}.playing`);
  assert.equal(await page.textContent(play), '❚❚');
  assert.equal(await page.$eval(`${card} audio`, (a) => a.muted), false);
  await page.click(play);
  await page.waitForSelector(`${play}:not(.playing)`);
  assert.equal(await page.textContent(play), '▶');
  assert.deepEqual(await page.$eval(`${card} audio`, (a) => [a.muted, a.currentTime]), [true, 0]);
  assert.equal(await page.isVisible('#detail-overlay'), false);

  await page.click(`${card} .name`);
  await page.waitForFunction(() => document.getElementById('meta-dynamic')?.textContent === '1.5s');
  assert.equal(await page.$eval('#detail-panel audio', (a) => a.controls), true);
  await page.close();
});

test('a panel whose texts hold line breaks opens clean and saves the description unchanged', async () => {
  const asset = await h.upload('breaks.txt', 'x');
  // Texts another API client stored: a leading line break (which markup
  // would swallow), a CR LF pair, and a licence with a line break that a
  // one-line field cannot show.
  const description = '\nsecond line\r\nthird line';
  await h.api('/api/assets/' + asset.id, {
    method: 'PATCH',
    json: { description, license: 'CC-BY\n4.0', source: ' https://example.invalid/x ' },
  });
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  assert.equal(await page.inputValue('#edit-description'), '\nsecond line\nthird line');
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);

  // An unchanged Save keeps the leading line break.
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  const sent = page.waitForRequest((r) => r.method() === 'PATCH');
  await page.click('#save-detail');
  assert.equal(JSON.parse((await sent).postData()).description, '\nsecond line\nthird line');
  await page.close();
});

test('Reload drops unsaved edits without asking and reopens with the reply', async () => {
  const asset = await h.upload('reloaded.txt', 'x', 'text/plain', 'stored text');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.fill('#edit-description', 'unsaved edit');
  const reloaded = page.waitForResponse((r) => r.url().endsWith(`/api/assets/${asset.id}/reload`));
  await page.click('#reload-detail');
  await reloaded;
  await page.waitForFunction(() => document.getElementById('edit-description')?.value === 'stored text');
  assert.deepEqual(dialogs.seen, []);
  assert.equal(await page.isVisible('#detail-overlay'), true);
  // The reopened panel holds nothing unsaved: it closes without asking.
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);
  await page.close();
});

test('a membership in a project made after the page loaded is neither an unsaved change nor dropped by Save', async () => {
  const asset = await h.upload('elsewhere.txt', 'x');
  const page = await h.open();
  const dialogs = h.dialogs(page);
  // Another tab makes a project and puts the asset in it; this page reloads
  // the gallery (a filter changes) but not its project list.
  const fresh = await h.api('/api/projects', { method: 'POST', json: { name: 'Made elsewhere' } });
  await h.api('/api/assets/' + asset.id, { method: 'PATCH', json: { project_ids: [fresh.id] } });
  const served = await chooseFilter(page, '#filter-category', 'other');
  assert.deepEqual(served.find((a) => a.id === asset.id).project_ids, [fresh.id]);

  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);

  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.fill('#edit-description', 'edited here');
  const field = await page.$('#edit-description');
  const sent = page.waitForRequest((r) => r.method() === 'PATCH');
  const answered = page.waitForResponse((r) => r.request().method() === 'PATCH');
  await page.click('#save-detail');
  assert.deepEqual(JSON.parse((await sent).postData()).project_ids, [fresh.id]);
  await answered;
  // The panel shows the reply, and holds nothing unsaved.
  await page.waitForSelector('#detail-panel .done-text');
  assert.equal(await field.inputValue(), 'edited here');
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);
  assert.deepEqual((await h.api('/api/assets/' + asset.id)).project_ids, [fresh.id]);
  await page.close();
});

// The box of each element, in CSS pixels of the window.
const boxes = (page, selectors) =>
  page.evaluate(
    (list) => list.map((s) => document.querySelector(s).getBoundingClientRect().toJSON()),
    selectors
  );

test('a tall photo takes the window\'s height beside the details, with Save in view however long they are', async (t) => {
  const photo = await h.upload('tall.png', makePng(500, 2000), 'image/png');
  const projects = [];
  for (let i = 0; i < 40; i++) projects.push(await h.api('/api/projects', { method: 'POST', json: { name: 'Site ' + i } }));
  t.after(async () => {
    for (const p of projects) await h.api('/api/projects/' + p.id, { method: 'DELETE' });
    await h.api('/api/assets/' + photo.id, { method: 'DELETE' });
  });
  const page = await h.open();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.click(`.card[data-asset-id="${photo.id}"]`);
  await page.waitForFunction(() => document.querySelector('img.preview')?.complete);
  // Every section open: the 40 projects alone are taller than the window.
  for (const summary of await page.$$('#detail-panel summary')) await summary.click();
  await page.$eval('.detail-info', (e) => e.scrollTo(0, 0));

  const [preview, info, save] = await boxes(page, ['img.preview', '.detail-info', '#save-detail']);
  assert.ok(preview.height > 600, `preview ${preview.height} px high`);
  assert.ok(preview.right <= info.left, 'the preview stands left of the details');
  assert.ok(save.top >= 0 && save.bottom <= 900, `Save at ${save.top}..${save.bottom}`);
  assert.ok(await page.$eval('.detail-info', (e) => e.scrollHeight > e.clientHeight * 1.5), 'the details are long');
  await page.close();
});

test('in a phone\'s window the preview comes first, most of the height, and nothing overflows sideways', async (t) => {
  const photo = await h.upload('portrait.png', makePng(600, 1200), 'image/png');
  t.after(() => h.api('/api/assets/' + photo.id, { method: 'DELETE' }));
  const page = await h.open();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.click(`.card[data-asset-id="${photo.id}"]`);
  await page.waitForFunction(() => document.querySelector('img.preview')?.complete);

  const [preview, title, save] = await boxes(page, ['img.preview', '#detail-title', '#save-detail']);
  assert.ok(preview.height > 844 * 0.6, `preview ${preview.height} px high`);
  assert.ok(preview.bottom <= title.top, 'the preview comes before the details');
  assert.ok(save.bottom <= 844, `Save at ${save.bottom}`);
  const widths = await page.evaluate(() =>
    ['html', '#detail-panel', '.detail-body', '.actions-footer'].map((s) => {
      const e = document.querySelector(s);
      return [s, e.scrollWidth, e.clientWidth];
    })
  );
  for (const [s, scroll, client] of widths) assert.ok(scroll <= client, `${s} is ${scroll} px wide in ${client}`);
  await page.close();
});

test('Save leaves the panel as it is: same height, open sections, the saved values and the focus on Save', async () => {
  const asset = await h.upload('keep-open.png', makePng(800, 600), 'image/png');
  const page = await h.open();
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.waitForSelector('#detail-panel img.preview');
  await page.click('summary >> text=License & source');
  await page.fill('#edit-license', 'CC0-1.0');
  await page.fill('#tag-input', 'Kept Open');
  const bodyHeight = () => page.$eval('.detail-body', (b) => b.getBoundingClientRect().height);
  const before = await bodyHeight();
  await page.focus('#save-detail');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#detail-panel .done-text');

  assert.equal(await page.textContent('#detail-panel .done-text'), 'Saved');
  assert.equal(await bodyHeight(), before);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'save-detail');
  assert.equal(await page.$eval('#edit-license', (f) => f.closest('details').open), true);
  assert.equal(await page.inputValue('#edit-license'), 'CC0-1.0');
  assert.deepEqual(await chips(page), ['kept-open']);
  assert.equal((await h.api('/api/assets/' + asset.id)).license, 'CC0-1.0');
  // The saved values are what the panel now holds: Cancel closes it at once.
  const dialogs = h.dialogs(page);
  await page.click('#close-detail');
  assert.equal(await page.isVisible('#detail-overlay'), false);
  assert.deepEqual(dialogs.seen, []);
  await page.close();
});

test('Tab and Shift+Tab go round every control of the panel, closed sections by their headings', async () => {
  const asset = await h.upload('tab-round.txt', 'x');
  const page = await h.open();
  await page.click(`.card[data-asset-id="${asset.id}"]`);
  await page.waitForSelector('#save-detail');
  const focused = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a.id || a.textContent.trim().replace(/\s+/g, ' ');
    });
  const walk = async (key, presses) => {
    const seen = [];
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      seen.push(await focused());
    }
    return seen;
  };
  await page.focus('#nav-prev-asset');
  const forward = await walk('Tab', 30);
  for (const heading of ['License & source', 'Projects', 'Notes', 'Versions']) {
    assert.ok(forward.some((f) => f.startsWith(heading)), `${heading} is reached: ${forward}`);
  }
  assert.ok(forward.includes('save-detail'), `Save is reached: ${forward}`);
  assert.ok(forward.includes('nav-prev-asset'), `Tab wraps to the start: ${forward}`);
  // Inside a closed section nothing takes the focus.
  assert.ok(!forward.includes('edit-license'), `a closed section's field is passed: ${forward}`);

  await page.focus('#save-detail');
  const back = await walk('Shift+Tab', 3);
  assert.notEqual(back[0], 'save-detail');
  assert.ok(back[0].startsWith('Versions'), `Shift+Tab from Save reaches the last section: ${back}`);
  assert.equal(new Set(back).size, 3, `Shift+Tab keeps moving: ${back}`);
  await page.close();
});
