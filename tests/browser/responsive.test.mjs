// The page at every window size: the grid's columns by window and grid
// size, a layout that follows a change of width, the narrow window's
// Filters and Projects buttons, and no sideways scrolling at phone widths
// in the states a user works in.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { cardIds, makePng, start } from './harness.mjs';

// axe's source, run through the debugging protocol (the page's policy
// refuses inline scripts).
const AXE = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let h;
before(async () => {
  h = await start();
  for (let k = 0; k < 30; k++) {
    const name = `holiday-photo-${String(k).padStart(2, '0')}-at-the-seaside.png`;
    const asset = await h.upload(name, makePng(40, 30), 'image/png');
    await h.api('/api/assets/' + asset.id, { method: 'PATCH', json: { tags: ['beach', 'summer'], liked: 1 } });
  }
});
after(async () => {
  await h?.stop();
});

// Opens the page at a window size with a grid size, picked by its button
// and kept for the page's next load, which is drawn at that size.
async function openAt(width, height, size = 'small') {
  const page = await h.open();
  await page.click(`#grid-size-toggle [data-size="${size}"]`);
  await page.setViewportSize({ width, height });
  await page.reload();
  await page.waitForSelector(`#gallery.grid-size-${size} .card`);
  return page;
}

// What the user sees of the grid's first rows: the cards' columns (their
// distinct left edges), the narrowest card, the narrowest name box, and
// whether any card overlaps the row below or its thumbnail spills out.
function readShape() {
  const cards = Array.from(document.querySelectorAll('#gallery .card'));
  const boxes = cards.map((c) => c.getBoundingClientRect());
  const lefts = new Set(boxes.map((b) => Math.round(b.left)));
  const rows = [...new Set(boxes.map((b) => Math.round(b.top)))];
  return {
    columns: lefts.size,
    cardWidth: Math.min(...boxes.map((b) => b.width)),
    nameWidth: Math.min(...cards.map((c) => c.querySelector('.name').clientWidth)),
    overlap: boxes.some((b) => rows.some((top) => top > b.top + 1 && top < b.bottom - 1)),
    spills: cards.some((c, i) => c.querySelector('.thumb').getBoundingClientRect().bottom > boxes[i].bottom),
  };
}

// The grid's shape once it has `columns` columns and no card overlaps or
// spills (a redraw may still be on its way), or as it is after 5 s.
async function shapeWith(page, columns) {
  const settled = `(() => { const s = (${readShape})(); return s.columns === ${columns} && !s.overlap && !s.spills; })()`;
  await page.waitForFunction(settled, null, { timeout: 5000 }).catch(() => {});
  return page.evaluate(readShape);
}

// Picks a grid size by its button, opening the folded filters first.
async function pickSize(page, size) {
  if ((await page.isVisible('#filters-toggle')) && !(await page.isVisible('#grid-size-toggle'))) {
    await page.click('#filters-toggle');
  }
  await page.click(`#grid-size-toggle [data-size="${size}"]`);
}

const sideways = (page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

test('each grid size keeps its columns while they are 150 px wide and falls to fewer, never one, below', async () => {
  const cases = [
    // width, height, size, columns
    [390, 844, 'small', 2],
    [390, 844, 'large', 2],
    [1024, 768, 'small', 4],
    [1024, 768, 'large', 3],
    [1440, 900, 'small', 7],
    [1440, 900, 'medium', 5],
    [1440, 900, 'large', 3],
  ];
  const page = await h.open();
  for (const [width, height, size, columns] of cases) {
    await page.setViewportSize({ width, height });
    await pickSize(page, size);
    const shape = await shapeWith(page, columns);
    const label = `${width}x${height} ${size}: ${JSON.stringify(shape)}`;
    assert.equal(shape.columns, columns, label);
    assert.ok(shape.cardWidth >= 150, label);
    // A name shows a good part of itself, not one character and an ellipsis.
    assert.ok(shape.nameWidth >= 100, label);
    assert.equal(shape.overlap, false, label);
    assert.equal(shape.spills, false, label);
    assert.ok((await sideways(page)) <= 0, label);
  }
  await page.close();
});

test('a change of width lays the grid out again, and Down moves by the new row', async () => {
  const page = await openAt(1440, 900);
  const ids = await cardIds(page);
  assert.equal((await shapeWith(page, 7)).columns, 7);

  await page.setViewportSize({ width: 390, height: 844 });
  const shape = await shapeWith(page, 2);
  assert.deepEqual([shape.columns, shape.overlap], [2, false]);
  // The styles reflow at once; the gallery's own layout, which the keys
  // follow, comes with its redraw: 30 cards in two columns make 15 rows.
  await page.waitForFunction(() => {
    const gallery = document.getElementById('gallery');
    return gallery.getBoundingClientRect().height >= 15 * gallery.querySelector('.card').offsetHeight;
  });
  await page.focus('#gallery .card');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.assetId), ids[2]);
  await page.close();
});

test('on a narrow window the Filters button opens the filters and Projects brings the panel into view', async () => {
  const page = await openAt(390, 844);
  const toggle = page.locator('#filters-toggle');
  assert.equal(await toggle.getAttribute('aria-controls'), 'filters');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await page.isVisible('#filters'), false);

  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  assert.equal(await page.isVisible('#filter-q'), true);
  // The opened filters work as on a wide window.
  await page.fill('#filter-q', 'photo-07');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .card').length === 1);
  assert.ok((await sideways(page)) <= 0);
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await page.isVisible('#filters'), false);
  // Folded, the button still tells that a filter narrows the gallery.
  assert.equal(await toggle.textContent(), 'Filters (1)');
  await toggle.click();
  await page.fill('#filter-q', '');
  await page.waitForFunction(() => document.getElementById('filters-toggle').textContent === 'Filters');
  await toggle.click();

  await page.click('#projects-jump');
  await page.waitForFunction(() => {
    const top = document.getElementById('projects-heading').getBoundingClientRect().top;
    return top >= 0 && top < window.innerHeight;
  });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'projects-heading');
  assert.equal(await page.isVisible('#project-name'), true);

  // On a wide window both buttons are gone and the filters stand open.
  await page.setViewportSize({ width: 1440, height: 900 });
  assert.equal(await page.isVisible('#filters-toggle'), false);
  assert.equal(await page.isVisible('#projects-jump'), false);
  assert.equal(await page.isVisible('#filter-q'), true);
  await page.close();
});

test('at 360 px nothing scrolls sideways: filters, bulk bar, detail panel, upload panel', async () => {
  const page = await openAt(360, 740);
  const states = [
    ['gallery', async () => {}],
    ['filters open', () => page.click('#filters-toggle')],
    [
      'bulk bar',
      async () => {
        await page.click('#select-mode-toggle');
        await page.click('#gallery .card');
        await page.waitForSelector('#bulk-actions-bar:not(.hidden)');
      },
    ],
    [
      'detail panel',
      async () => {
        await page.click('#select-mode-toggle');
        await page.click('#gallery .card');
        await page.waitForSelector('#detail-overlay:not(.hidden) #save-detail');
      },
    ],
    [
      'upload panel',
      async () => {
        await page.click('#close-detail');
        await page.setInputFiles('#upload-file', {
          name: 'a-very-long-name-for-a-file-uploaded-from-a-phone.png',
          mimeType: 'image/png',
          buffer: makePng(20, 20),
        });
        await page.click('#upload-form button[type="submit"]');
        await page.waitForSelector('#upload-panel:not(.hidden) .upload-row[data-state="done"]');
      },
    ],
  ];
  for (const [name, enter] of states) {
    await enter();
    assert.ok((await sideways(page)) <= 0, name);
  }
  await page.close();
});

test('on a narrow window with the filters open axe finds nothing critical or serious, in both themes', async () => {
  const page = await openAt(390, 844);
  await page.click('#filters-toggle');
  await page.evaluate(AXE);
  const found = [];
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => {
      if (document.documentElement.dataset.theme !== t) document.getElementById('theme-toggle').click();
    }, theme);
    const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    for (const v of results.violations) {
      if (v.impact !== 'critical' && v.impact !== 'serious') continue;
      found.push(`${theme} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    }
  }
  assert.deepEqual(found, []);
  await page.close();
});
