// The page as assistive technology meets it: axe-core's checks on each
// state a user works in (the welcome of an empty library, the gallery, the
// detail panel, the lightbox, select mode with the bulk bar, the upload list, the
// projects panel beside them), in both themes, with the contrast of control
// borders that axe does not check; and the focus ring and landmarks.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { makePng, start } from './harness.mjs';

// axe's source, run through the debugging protocol: the page's own
// Content-Security-Policy refuses inline scripts, rightly.
const AXE = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let h;
before(async () => {
  h = await start();
});
after(async () => {
  await h?.stop();
});

// The library the states below work on, made once the welcome was seen.
let seeded = false;
async function seed() {
  if (seeded) return;
  seeded = true;
  const project = await h.api('/api/projects', { method: 'POST', json: { name: 'Boat' } });
  const photo = await h.upload('deck.png', makePng(64, 48), 'image/png', 'the deck');
  await h.api('/api/assets/' + photo.id, {
    method: 'PATCH',
    json: { tags: ['oak', 'deck'], project_ids: [project.id], liked: 1 },
  });
  await h.upload('notes.txt', 'x');
  await h.upload('hull.stl', 'solid hull\nendsolid hull\n');
}

// The critical and serious violations axe finds in the page as it stands,
// one line each: the rule and the elements that break it.
async function seriousViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// The shown, enabled controls whose border stands out at less than 3:1
// against their fill or what lies behind them, as "name ratio". axe checks
// the contrast of text only. The projects panel's rename fields are drawn as
// plain text until hovered or focused and are left out.
function lowContrastControls() {
  const channels = (css) => css.match(/[\d.]+/g).map(Number);
  const luminance = (css) => {
    const [r, g, b] = channels(css)
      .slice(0, 3)
      .map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const opaque = (css) => channels(css).length < 4 || channels(css)[3] > 0;
  const behind = (node) => {
    for (let n = node.parentElement; n; n = n.parentElement) {
      const bg = getComputedStyle(n).backgroundColor;
      if (opaque(bg)) return bg;
    }
    return 'rgb(255, 255, 255)';
  };
  const low = [];
  const controls = document.querySelectorAll(
    'input:not([type=checkbox]):not([type=radio]):not([type=file]):not([type=range]), select, textarea, button'
  );
  for (const c of controls) {
    const style = getComputedStyle(c);
    if (!c.getClientRects().length || c.disabled || c.classList.contains('project-rename')) continue;
    if (style.visibility === 'hidden' || style.borderTopStyle === 'none' || parseFloat(style.borderTopWidth) === 0) continue;
    const back = behind(c);
    const fill = opaque(style.backgroundColor) ? style.backgroundColor : back;
    const worst = Math.min(ratio(style.borderTopColor, fill), ratio(style.borderTopColor, back));
    if (worst < 3) low.push(`${c.id || c.className || c.tagName} ${worst.toFixed(2)}`);
  }
  return low;
}

// The states a user works in, each entered from the page as the one before
// left it.
const STATES = [
  ['gallery', async () => {}],
  [
    'list view',
    async (page) => {
      await page.click('#view-list');
      await page.waitForSelector('#gallery.list-view .card');
    },
  ],
  [
    'detail panel',
    async (page) => {
      await page.click('#view-grid');
      await page.click('#gallery .card');
      await page.waitForSelector('#detail-overlay:not(.hidden) #save-detail');
      await page.click('#detail-panel summary >> text=Projects');
    },
  ],
  [
    'select mode with the bulk bar',
    async (page) => {
      await page.click('#close-detail');
      await page.waitForSelector('#detail-overlay.hidden', { state: 'attached' });
      await page.click('#select-mode-toggle');
      await page.click('#gallery .card');
      await page.waitForSelector('#bulk-actions-bar:not(.hidden)');
    },
  ],
  [
    'the upload list',
    async (page) => {
      await page.setInputFiles('#upload-file', { name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
      await page.click('#upload-form button[type="submit"]');
      await page.waitForSelector('#upload-panel >> text=Uploaded');
    },
  ],
  [
    'the banner of an unreachable server',
    async (page) => {
      await page.route('**/api/**', (route) => route.abort());
      await page.fill('#filter-q', 'deck');
      await page.waitForSelector('#connection-banner:not(.hidden)');
    },
  ],
];

async function openIn(theme) {
  const page = await h.open();
  await page.evaluate((t) => {
    if (document.documentElement.dataset.theme !== t) document.getElementById('theme-toggle').click();
  }, theme);
  return page;
}

test('the welcome of an empty library passes in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const page = await openIn(theme);
    await page.waitForSelector('#gallery .welcome');
    const found = [...(await seriousViolations(page)), ...(await page.evaluate(lowContrastControls))];
    assert.deepEqual(found, [], theme);
    await page.close();
  }
});

for (const theme of ['light', 'dark']) {
  test(`axe finds nothing critical or serious in the ${theme} theme`, async () => {
    await seed();
    const page = await openIn(theme);
    const found = [];
    for (const [name, enter] of STATES) {
      await enter(page);
      for (const line of await seriousViolations(page)) found.push(`${name}: ${line}`);
      const low = await page.evaluate(lowContrastControls);
      if (low.length) found.push(`${name}: control borders below 3:1: ${low.join(', ')}`);
    }
    assert.deepEqual(found, []);
    await page.close();
  });
}

test('the lightbox with its steps and caption passes in both themes', async () => {
  await seed();
  for (const theme of ['light', 'dark']) {
    const page = await openIn(theme);
    await page.click('#gallery .card:has-text("deck.png")');
    await page.click('#detail-overlay:not(.hidden) img.preview.zoomable');
    await page.waitForFunction(() => document.getElementById('lightbox-dims').textContent !== '');
    assert.equal(await page.isVisible('#lightbox-next'), true);
    const found = [...(await seriousViolations(page)), ...(await page.evaluate(lowContrastControls))];
    assert.deepEqual(found, [], theme);
    await page.close();
  }
});

test('focus is visible on text fields and on controls reached with the keyboard; landmarks and the live result count', async () => {
  await seed();
  const page = await h.open();
  const outline = () => {
    const s = getComputedStyle(document.activeElement);
    return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;
  };
  for (const field of ['#filter-q', '#project-name']) {
    await page.click(field);
    assert.equal(await page.evaluate(outline), true, field);
  }
  await page.focus('#filter-q');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'filter-category');
  assert.equal(await page.evaluate(outline), true, 'a select reached by Tab');

  const landmarks = await page.evaluate(() =>
    ['header', 'main', 'aside'].map((tag) => document.querySelectorAll('body ' + tag).length)
  );
  assert.deepEqual(landmarks, [1, 1, 1]);

  // The live region tells the listing's count, and follows a search.
  const count = ((await h.api('/api/assets')) || []).length;
  await page.waitForFunction((n) => document.getElementById('result-count').textContent === n + ' assets', count);
  await page.fill('#filter-q', 'the deck');
  await page.waitForFunction(() => document.getElementById('result-count').textContent === '1 asset');
  await page.fill('#filter-q', 'no such thing');
  await page.waitForFunction(() => document.getElementById('result-count').textContent === 'No assets found.');
  await page.close();
});
