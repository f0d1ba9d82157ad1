// Previews of CNC programs and text files in the real client: the toolpath
// with its caption in the detail panel and its snapshot on the gallery card,
// and the first 256 KB of a text file with line numbers, shown as text.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { detailTitle, start, uploadEach } from './harness.mjs';
import { keepShot } from './viewer-harness.mjs';

// A pocket: a rapid to (10, 10), a plunge to Z-2, a cut up to Y = 30 and
// along it, a clockwise half circle round (50, 20) that bulges out to
// X = 60, and back. The box of the cuts is 10..60 by 10..30 by -2..5; drawn
// as a chord, or the other way round, the arc would make it 40 wide.
const kPocket = [
  '%', '(pocket, 2 mm deep)', 'N10 G21 G90', 'N20 G0 Z5', 'N30 G0 X10 Y10',
  'N40 G1 Z-2 F300', 'N50 Y30 ; modal G1', 'N60 X50', 'N70 G2 X50 Y10 I0 J-10', 'N80 G1 X10',
  'N90 G0 Z5', 'M30', '%', '',
].join('\n');
const kPocketCaption = 'Cutting 138.4 mm · rapid 26.1 mm · box 50.0 × 20.0 × 7.0 mm';

const kShown = 256 * 1024;

// 3.2 MB of numbered CR LF lines that open with markup, with a two-byte
// character across the 256 KB boundary: the text shown ends before it.
function longText() {
  const head = '<h1>Title</h1> & <script>window.ran = true</script>\r\n';
  const lines = [head];
  let bytes = head.length;
  for (let i = 2; bytes < kShown - 100; i++) {
    const line = `line ${i} <b>bold</b>\r\n`;
    lines.push(line);
    bytes += line.length;
  }
  lines.push('x'.repeat(kShown - 1 - bytes), 'é\r\n');
  const start = Buffer.from(lines.join(''));
  return Buffer.concat([start, Buffer.alloc(Math.round(3.2 * 1024 * 1024) - start.length, 'more\n')]);
}

let h;
let page;
let snapshotSent;
const assets = {};

// Uploads the files and keeps their records in `assets` under their keys.
const uploadAll = async (files) => Object.assign(assets, await uploadEach(h, files));

before(async () => {
  h = await start();
  await uploadAll({
    nc: ['pocket.nc', kPocket],
    tap: ['pocket.TAP', kPocket],
    long: ['long.txt', longText(), 'text/plain'],
    html: ['page.html', '<p>Hello</p>\n<img src=x onerror="window.ran = true">\n', 'text/html'],
    data: ['readings', '1,2\n3,4\n', 'text/csv'],
    empty: ['empty.md', ''],
    binary: ['blob.bin', Buffer.from([0, 1, 2, 3])],
    wide: ['wide.log', `${'wide '.repeat(400)}\nshort\n`],
  });
  snapshotSent = h.context.waitForEvent('response', {
    predicate: (r) => r.request().method() === 'PUT' && r.url().includes(`/api/assets/${assets.nc.id}/thumbnail`),
    timeout: 30000,
  });
  page = await h.open();
});

after(async () => {
  await h?.stop();
});

async function openCard(asset) {
  await page.locator(`#gallery .card[data-asset-id="${asset.id}"] .name`).click();
  await page.locator('#detail-overlay:not(.hidden)').waitFor();
}

async function closePanel() {
  await page.click('#close-detail');
  await page.locator('#detail-overlay.hidden').waitFor({ state: 'attached' });
}

describe('CNC programs', () => {
  test('show the toolpath with its box and lengths, and the program text', async () => {
    for (const asset of [assets.nc, assets.tap]) {
      await openCard(asset);
      const mount = page.locator('#viewer3d-mount');
      await mount.locator('.viewer3d-caption').waitFor({ timeout: 15000 });
      assert.equal(await mount.locator('.viewer3d-caption').textContent(), kPocketCaption, asset.original_name);
      assert.equal(await mount.getAttribute('data-box-size'), '50 20 7', asset.original_name);
      assert.equal(await mount.locator('canvas').count(), 1, asset.original_name);
      const body = page.locator('#text-preview-mount .text-preview-body');
      await body.waitFor();
      assert.equal(await body.textContent(), kPocket, asset.original_name);
      if (asset === assets.nc) await keepShot(page.locator('#detail-panel'), 'preview-cnc.png');
      await closePanel();
    }
  });

  test('a CNC card rests on a toolpath snapshot, which the server keeps', async () => {
    const img = page.locator(`#gallery .card[data-asset-id="${assets.nc.id}"] .thumb img`);
    await img.waitFor({ timeout: 15000 });
    assert.match(await img.getAttribute('src'), /^data:image\/png;base64,/);
    assert.ok((await snapshotSent).ok(), 'the snapshot was refused');
    const stored = await fetch(`${h.base}/api/assets/${assets.nc.id}/thumbnail?v=1`);
    assert.equal(stored.status, 200);
    // A ".tap" program is not a CNC file to the server: its card keeps its label.
    assert.equal((await page.locator(`#gallery .card[data-asset-id="${assets.tap.id}"] .thumb`).textContent()).trim(), 'FILE');
  });
});

describe('text files', () => {
  // What the text preview shows once filled.
  async function shown(asset) {
    await openCard(asset);
    const mount = page.locator('#text-preview-mount');
    await mount.locator('.text-preview-scroll, .text-preview-note').first().waitFor();
    const got = await mount.evaluate((m) => ({
      note: m.querySelector('.text-preview-note')?.textContent ?? '',
      gutter: m.querySelector('.text-preview-gutter')?.textContent ?? '',
      body: m.querySelector('.text-preview-body')?.textContent ?? '',
      markup: m.querySelectorAll('.text-preview-body *').length,
    }));
    return got;
  }

  test('show the first 256 KB with line numbers, as text, and say when there is more', async () => {
    const long = await shown(assets.long);
    assert.equal(long.note, 'Showing the first 256 KB of 3.2 MB');
    assert.ok(long.body.startsWith('<h1>Title</h1> & <script>window.ran = true</script>\nline 2 <b>bold</b>\n'));
    const numbers = long.gutter.split('\n');
    // The bytes before the cut character, each CR LF shown as one LF.
    assert.equal(long.body.length + (numbers.length - 1), kShown - 1);
    assert.ok(long.body.endsWith('x'), `the cut character shows: ${JSON.stringify(long.body.slice(-3))}`);
    assert.deepEqual(numbers.slice(0, 3), ['1', '2', '3']);
    assert.equal(numbers.length, long.body.split('\n').length);
    assert.equal(long.markup, 0);
    await keepShot(page.locator('#detail-panel'), 'preview-text.png');
    await closePanel();

    const cases = [
      { asset: assets.html, body: '<p>Hello</p>\n<img src=x onerror="window.ran = true">\n', gutter: '1\n2' },
      { asset: assets.data, body: '1,2\n3,4\n', gutter: '1\n2' },
      { asset: assets.empty, body: '', gutter: '1' },
    ];
    for (const c of cases) {
      const got = await shown(c.asset);
      assert.deepEqual(got, { note: '', gutter: c.gutter, body: c.body, markup: 0 }, c.asset.original_name);
      await closePanel();
    }
    assert.equal(await page.evaluate(() => window.ran), undefined, 'the file ran in the page');
  });

  test('Left and Right scroll a box of long lines, and step the panel from a box of short ones', async () => {
    const cases = [
      { asset: assets.wide, scrolls: true },
      { asset: assets.data, scrolls: false },
    ];
    for (const c of cases) {
      await shown(c.asset);
      const box = page.locator('#text-preview-mount .text-preview-scroll');
      await box.focus();
      await page.keyboard.press('ArrowRight');
      if (c.scrolls) {
        await page.waitForFunction(() => document.querySelector('.text-preview-scroll').scrollLeft > 0);
        assert.equal(await detailTitle(page), c.asset.original_name);
      } else {
        await page.waitForFunction((name) => document.querySelector('#detail-panel h2').textContent !== name,
          c.asset.original_name);
      }
      await closePanel();
    }
  });

  test('a file of no known kind and no text type keeps its label', async () => {
    await openCard(assets.binary);
    assert.equal(await page.locator('#text-preview-mount').count(), 0);
    assert.equal((await page.locator('#detail-panel .preview-wrap').textContent()).trim(), 'FILE');
    await closePanel();
  });

  test('raise no page errors', () => {
    assert.deepEqual(h.errors, []);
  });
});

// A one-page PDF of 200 × 100 points, built here with its cross-reference
// table, so that no binary fixture is needed.
function onePagePdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>',
    '<< /Length 35 >>\nstream\n0 0 1 rg 20 20 160 60 re f\nendstream',
  ];
  let text = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += String(at).padStart(10, '0') + ' 00000 n \n';
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text);
}

describe('drawings and documents', () => {
  test('an SVG that declares only a viewBox reports the viewBox\'s size', async () => {
    Object.assign(assets, await uploadEach(h, {
      svg: ['wallpaper.svg', '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1920 1080"><rect width="1920" height="1080" fill="teal"/></svg>\n', 'image/svg+xml'],
      pdf: ['manual.pdf', onePagePdf(), 'application/pdf'],
    }));
    await page.reload();
    await page.waitForSelector(`#gallery .card[data-asset-id="${assets.svg.id}"]`);
    await openCard(assets.svg);
    await page.waitForFunction(() => document.getElementById('meta-dynamic').textContent !== '—');
    assert.equal(await page.textContent('#meta-dynamic'), '1920 × 1080 (viewBox)');
    await closePanel();
  });

  test('a PDF shows its first page in the panel, not a label', async () => {
    await openCard(assets.pdf);
    const preview = page.locator('#detail-panel img.pdf-page');
    await preview.waitFor();
    assert.equal(new URL(await preview.getAttribute('src'), h.base).pathname, `/api/assets/${assets.pdf.id}/thumbnail`);
    await page.waitForFunction(() => document.querySelector('#detail-panel img.pdf-page')?.naturalWidth > 0);
    const box = await preview.boundingBox();
    assert.ok(box.height > 200 && box.width > 200, JSON.stringify(box));
    assert.equal(await page.locator('#detail-panel .preview-wrap > .thumb').count(), 0);
    assert.equal(await page.textContent('#meta-dynamic'), '—');
    await keepShot(page.locator('#detail-panel'), 'preview-pdf.png');
    await closePanel();
  });
});
