// The gallery and the dialogs without a mouse, and the ways to select more
// than one card at a time: the roving tab stop, the arrow keys, the detail
// panel and the lightbox as modal dialogs, Shift- and Ctrl-click, Ctrl+A
// and Escape.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cardIds, makePng, selection, start } from './harness.mjs';

// More assets than two screens of cards hold, so that the gallery draws
// only some of them.
const ASSETS = 150;

let h;
let all; // every asset id, in the gallery's order
let names; // asset id -> file name
let images; // the two image assets
before(async () => {
  h = await start();
  images = [
    await h.upload('picture-a.png', makePng(40, 30), 'image/png'),
    await h.upload('picture-b.png', makePng(30, 40), 'image/png'),
  ];
  for (let k = 0; k < ASSETS - images.length; k++) await h.upload(`item-${String(k).padStart(3, '0')}.txt`, 'x');
  await h.api('/api/assets/' + images[0].id, { method: 'PATCH', json: { tags: ['landscape'] } });
  const listing = await h.api('/api/assets');
  all = listing.map((a) => a.id);
  names = new Map(listing.map((a) => [a.id, a.original_name]));
});
after(async () => {
  await h?.stop();
});

// What has the focus: a card's asset id, an element's id, or its tag.
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (a.classList.contains('card')) return 'card ' + a.dataset.assetId;
    return a.id || a.tagName;
  });

const focusInPanel = (page) => page.evaluate(() => document.getElementById('detail-panel').contains(document.activeElement));

const openPanel = (page) => page.waitForSelector('#detail-overlay:not(.hidden) #detail-title');
const panelClosed = (page) => page.waitForSelector('#detail-overlay.hidden', { state: 'attached' });

// Tab from the search field on, through the other filters. The tag filter
// shows its suggestions on focus; a Tab through it must pass on without
// picking one (the gallery would be filtered by the way).
async function tabToGallery(page) {
  await page.focus('#filter-q');
  for (let presses = 0; presses < 40; presses++) {
    await page.keyboard.press('Tab');
    if ((await focused(page)).startsWith('card ')) {
      assert.equal(await page.inputValue('#filter-tag'), '');
      return;
    }
  }
  assert.fail('Tab never reached the gallery');
}

test('keyboard only: Tab reaches the first card, arrows move, Enter opens, Right steps, Escape returns to the card', async () => {
  const page = await h.open();
  const ids = await cardIds(page);
  await tabToGallery(page);
  assert.equal(await focused(page), 'card ' + ids[0]);
  assert.equal(await page.getAttribute(`.card[data-asset-id="${ids[0]}"]`, 'aria-label'), names.get(ids[0]));

  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), 'card ' + ids[2]);
  const stops = await page.$$eval('#gallery .card[tabindex="0"]', (cards) => cards.map((c) => c.dataset.assetId));
  assert.deepEqual(stops, [ids[2]]);

  await page.keyboard.press('Enter');
  await openPanel(page);
  assert.equal(await page.textContent('#detail-title'), names.get(ids[2]));
  assert.equal(await focusInPanel(page), true);

  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((name) => document.getElementById('detail-title')?.textContent === name, names.get(ids[3]));
  assert.equal(await focusInPanel(page), true);

  await page.keyboard.press('Escape');
  await panelClosed(page);
  assert.equal(await focused(page), 'card ' + ids[3]);

  // The gallery is one stop: Tab leaves it, Shift+Tab comes back to the card.
  await page.keyboard.press('Tab');
  assert.doesNotMatch(await focused(page), /^card /);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'card ' + ids[3]);
  await page.close();
});

test('Up, Down, Home and End follow the grid; End reaches a card that was not drawn', async () => {
  const page = await h.open();
  const columns = await page.evaluate(
    () => getComputedStyle(document.querySelector('#gallery .items')).gridTemplateColumns.split(' ').length
  );
  await page.focus('#gallery .card');
  const cases = [
    ['ArrowDown', columns],
    ['ArrowRight', columns + 1],
    ['ArrowUp', 1],
    ['ArrowLeft', 0],
    ['ArrowLeft', 0],
    ['ArrowUp', 0],
  ];
  for (const [key, want] of cases) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), 'card ' + all[want], key);
  }
  assert.equal(await page.$(`.card[data-asset-id="${all[all.length - 1]}"]`), null);
  await page.keyboard.press('End');
  await page.waitForFunction((id) => document.activeElement?.dataset.assetId === id, all[all.length - 1]);
  await page.keyboard.press('Home');
  await page.waitForFunction((id) => document.activeElement?.dataset.assetId === id, all[0]);
  await page.close();
});

test('Down through every row and Up back keep the focused card in view and the focus on it', async () => {
  const page = await h.open();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.focus('#gallery .card');
  const columns = await page.evaluate(
    () => getComputedStyle(document.querySelector('#gallery .items')).gridTemplateColumns.split(' ').length
  );
  const rows = Math.ceil(ASSETS / columns);
  // After a press and the redraws it brings: which card has the focus, and
  // whether it lies whole in the window.
  const where = () =>
    page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const a = document.activeElement;
              const r = a.getBoundingClientRect();
              resolve({ id: a.dataset.assetId || a.tagName, inView: r.top >= 0 && r.bottom <= window.innerHeight, t: r.top, b: r.bottom, y: scrollY });
            })
          )
        )
    );
  const walk = async (key, expected) => {
    for (const [step, want] of expected.entries()) {
      await page.keyboard.press(key);
      const { id, inView, ...box } = await where();
      assert.deepEqual({ id, inView }, { id: all[want], inView: true }, `${key} press ${step + 1}: ${JSON.stringify(box)}`);
    }
  };
  await walk('ArrowDown', Array.from({ length: rows - 1 }, (_, r) => (r + 1) * columns));
  await walk('ArrowUp', Array.from({ length: rows - 1 }, (_, r) => (rows - 2 - r) * columns));
  await page.close();
});

test('before any card had the focus, the gallery\'s tab stop is the first card in the window', async () => {
  const page = await h.open();
  // From the projects panel, which stays in view while the gallery scrolls.
  await page.focus('#project-name');
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight / 2));
  // The window is drawn again in the next animation frame; its cards and
  // its tab stop are in place once no placeholder is left after that.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForFunction(
    () =>
      document.querySelectorAll('#gallery .card-placeholder').length === 0 &&
      document.querySelector('#gallery .card[tabindex="0"]') !== null
  );
  const scrolled = await page.evaluate(() => window.scrollY);
  await page.keyboard.press('Shift+Tab');
  assert.match(await focused(page), /^card /);
  // At most the rest of a partly shown card is scrolled into view, never
  // the half screen of cards drawn above the window.
  const { moved, height } = await page.evaluate(
    (before) => ({ moved: Math.abs(window.scrollY - before), height: document.activeElement.offsetHeight }),
    scrolled
  );
  assert.ok(moved < height, `scrolled ${moved} px`);
  await page.close();
});

test('Tab and Shift+Tab stay inside the panel, wrapping at its ends', async () => {
  const page = await h.open();
  await page.click(`.card[data-asset-id="${all[1]}"]`);
  await openPanel(page);
  await page.focus('#reload-detail');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'nav-prev-asset');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'reload-detail');
  for (let presses = 0; presses < 60; presses++) {
    await page.keyboard.press(presses % 3 ? 'Tab' : 'Shift+Tab');
    assert.equal(await focusInPanel(page), true, `press ${presses}: ${await focused(page)}`);
  }
  await page.close();
});

test('Escape closes the panel: a suggestion list takes its Escape first, unsaved edits ask first', async () => {
  const page = await h.open();
  const dialogs = h.dialogs(page);
  await page.click(`.card[data-asset-id="${all[0]}"]`);
  await openPanel(page);

  await page.focus('#tag-input');
  await page.keyboard.type('land');
  await page.waitForSelector('#tag-suggest-list:not(.hidden) li');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#tag-suggest-list'), true);
  assert.equal(await page.isVisible('#detail-overlay'), true);

  await page.fill('#edit-description', 'changed');
  dialogs.answer(false);
  await page.keyboard.press('Escape');
  assert.deepEqual(dialogs.seen, ['Discard unsaved changes to this asset?']);
  assert.equal(await page.isVisible('#detail-overlay'), true);

  dialogs.answer(true);
  await page.keyboard.press('Escape');
  await panelClosed(page);
  assert.equal(dialogs.seen.length, 2);
  assert.equal(await focused(page), 'card ' + all[0]);
  await page.close();
});

test('the lightbox holds the focus, steps with the arrows, and gives the focus back to the panel beneath', async () => {
  const page = await h.open();
  await page.fill('#filter-q', 'picture');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 2);
  const [first, second] = await cardIds(page);
  await page.click(`.card[data-asset-id="${first}"]`);
  await page.waitForSelector('#detail-overlay:not(.hidden) img.preview.zoomable');
  await page.focus('#save-detail');
  await page.click('img.preview.zoomable');
  await page.waitForSelector('#lightbox-overlay:not(.hidden)');
  assert.equal(await focused(page), 'lightbox-overlay');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'lightbox-prev');

  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((name) => document.getElementById('detail-title')?.textContent === name, names.get(second));
  await page.waitForSelector('#lightbox-overlay:not(.hidden)');
  assert.match(await page.getAttribute('#lightbox-img', 'src'), new RegExp(`/api/assets/${second}/`));
  assert.equal(await focused(page), 'lightbox-overlay');

  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#lightbox-overlay'), true);
  assert.equal(await page.isVisible('#detail-overlay'), true);
  assert.equal(await focusInPanel(page), true);
  await page.close();
});

// Records the asset ids of the page's PATCH requests, in order.
function recordPatches(page) {
  const sent = [];
  page.on('request', (r) => {
    const m = r.method() === 'PATCH' && r.url().match(/\/api\/assets\/([^/?]+)$/);
    if (m) sent.push(m[1]);
  });
  return sent;
}

test('Shift-click selects the range from the last clicked card in gallery order; Escape leaves select mode', async () => {
  const page = await h.open();
  const sent = recordPatches(page);
  await page.click('#select-mode-toggle');
  await page.click(`.card[data-asset-id="${all[0]}"]`);
  await page.click(`.card[data-asset-id="${all[5]}"]`, { modifiers: ['Shift'] });
  assert.deepEqual(await selection(page), { ids: all.slice(0, 6), count: '6 selected' });

  // The bulk actions go through the selection in its order.
  await page.click('#bulk-like');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .like-state.liked').length === 6);
  assert.deepEqual(sent, all.slice(0, 6));

  // Backwards from the anchor, overlapping: the union.
  await page.click(`.card[data-asset-id="${all[3]}"]`, { modifiers: ['Shift'] });
  assert.equal((await selection(page)).count, '6 selected');

  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#bulk-actions-bar'), true);
  assert.equal(await page.$$eval('#gallery .card.selected, #gallery .card-select', (n) => n.length), 0);
  await page.close();
});

test('Ctrl-click toggles a card and turns select mode on; the focus stays on a card the redraw replaced', async () => {
  const page = await h.open();
  await page.click(`.card[data-asset-id="${all[1]}"]`, { modifiers: ['Control'] });
  assert.equal(await page.isVisible('#bulk-actions-bar'), true);
  assert.equal(await page.isHidden('#detail-overlay'), true);
  assert.deepEqual(await selection(page), { ids: [all[1]], count: '1 selected' });
  await page.click(`.card[data-asset-id="${all[1]}"]`, { modifiers: ['Meta'] });
  assert.deepEqual(await selection(page), { ids: [], count: '0 selected' });
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#bulk-actions-bar'), true);

  // Ctrl+Space from the keyboard does the same, and the card keeps the focus.
  await page.focus(`.card[data-asset-id="${all[2]}"]`);
  await page.keyboard.press('Control+Space');
  assert.deepEqual(await selection(page), { ids: [all[2]], count: '1 selected' });
  assert.equal(await focused(page), 'card ' + all[2]);
  // Space in select mode toggles the focused card, without scrolling.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Space');
  assert.deepEqual(await selection(page), { ids: [all[2], all[3]], count: '2 selected' });
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await page.close();
});

test('Ctrl+A selects every shown asset, drawn or not; a Shift-click range spans cards not drawn', async () => {
  const page = await h.open();
  assert.ok((await cardIds(page)).length < all.length);
  await page.focus('#gallery .card');
  await page.keyboard.press('Control+a');
  assert.equal((await selection(page)).count, `${all.length} selected`);
  await page.keyboard.press('End');
  await page.waitForSelector(`.card.selected[data-asset-id="${all[all.length - 1]}"]:focus`);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#bulk-actions-bar'), true);

  await page.keyboard.press('Home');
  await page.waitForFunction((id) => document.activeElement?.dataset.assetId === id, all[0]);
  await page.click(`.card[data-asset-id="${all[1]}"]`, { modifiers: ['Control'] });
  await page.keyboard.press('End');
  await page.waitForSelector(`.card[data-asset-id="${all[all.length - 1]}"]:focus`);
  await page.click(`.card[data-asset-id="${all[all.length - 1]}"]`, { modifiers: ['Shift'] });
  assert.equal((await selection(page)).count, `${all.length - 1} selected`);
  await page.close();
});

test('a group folds and unfolds from the keyboard, and its title keeps the focus', async () => {
  const page = await h.open();
  await page.selectOption('#group-by', 'category');
  await page.waitForSelector('.group-title-label');
  const title = await page.textContent('.group-title-label');
  await page.focus('.group-title-label');
  const focusedTitle = () =>
    page.evaluate(() => [document.activeElement.textContent, document.activeElement.getAttribute('aria-expanded')]);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.group.collapsed');
  assert.deepEqual(await focusedTitle(), [title, 'false']);
  await page.keyboard.press(' ');
  await page.waitForFunction(() => !document.querySelector('.group.collapsed'));
  assert.deepEqual(await focusedTitle(), [title, 'true']);
  await page.close();
});
