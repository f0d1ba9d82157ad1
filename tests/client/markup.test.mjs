// Markup built from catalogue records: thumbnails, distributions and
// versions. Every catalogue text must arrive escaped, and only web addresses
// may become links.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { distributionHtml } from '../../static/js/detail/distributions.js';
import { versionHtml } from '../../static/js/detail/versions.js';
import { fallbackThumbHtml, staticThumbHtml, thumbHtml } from '../../static/js/gallery/thumbs.js';

const asset = (category, extra = {}) => ({ id: 'a1', version: 2, original_name: 'x"<y>.png', category, ...extra });

test('thumbnails start from the server image; the fallback downloads no more than before', () => {
  const img =
    '<img class="thumb-img" src="/api/assets/a1/thumbnail?v=2" alt="x&quot;&lt;y&gt;.png" loading="lazy" decoding="async">';
  const play = '<button type="button" class="thumb-play" aria-label="Play with sound">▶</button>';
  const file = '/api/assets/a1/file?v=2';
  const original = `<img src="${file}" alt="x&quot;&lt;y&gt;.png" loading="lazy" decoding="async">`;
  const cases = [
    // category, staticThumbHtml, thumbHtml, fallbackThumbHtml
    ['image', img, img, original],
    ['2d', img, img, original],
    ['video', img, img + play, `<video src="${file}" muted preload="metadata" playsinline></video>`],
    [
      'audio',
      img + '<span class="thumb-label thumb-audio-label">AUDIO</span>',
      img + `<span class="thumb-label thumb-audio-label">AUDIO</span><audio src="${file}" preload="none"></audio>` + play,
      '',
    ],
    ['3d', img + '<span class="thumb-label">3D</span>', img + '<span class="thumb-label">3D</span>', ''],
    ['dxf', img + '<span class="thumb-label">DXF</span>', img + '<span class="thumb-label">DXF</span>', ''],
    ['hologram', img + '<span class="thumb-label">FILE</span>', img + '<span class="thumb-label">FILE</span>', ''],
  ];
  for (const [category, wantStatic, wantCard, wantFallback] of cases) {
    assert.equal(staticThumbHtml(asset(category)), wantStatic, `staticThumbHtml(${category})`);
    assert.equal(thumbHtml(asset(category)), wantCard, `thumbHtml(${category})`);
    assert.equal(fallbackThumbHtml(asset(category)), wantFallback, `fallbackThumbHtml(${category})`);
  }
});

test('a distribution links only to a web address, labelled or by its URL', () => {
  const link = distributionHtml({ id: 'd1', url: 'https://shop.example/a?b=1&c=2', label: '' });
  assert.match(
    link,
    /<a class="asset-distribution-link" href="https:\/\/shop\.example\/a\?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">https:\/\/shop\.example\/a\?b=1&amp;c=2<\/a>/
  );
  const labelled = distributionHtml({ id: 'd1', url: 'https://x.example', label: '<Gumroad>' });
  assert.match(labelled, />&lt;Gumroad&gt;<\/a>/);
  const script = distributionHtml({ id: 'd2', url: 'javascript:alert(1)', label: 'Shop' });
  assert.doesNotMatch(script, /<a /);
  assert.match(script, /<span class="asset-distribution-link" title="javascript:alert\(1\)">Shop<\/span>/);
});

test('a version item offers Preview for images only and downloads under its name', () => {
  const v = (mime) => ({ version: 3, mime_type: mime, original_name: 'old "v".png', size: 1536, created_at: '' });
  assert.match(versionHtml('a1', v('image/png')), /class="asset-version-preview"/);
  assert.doesNotMatch(versionHtml('a1', v('application/pdf')), /asset-version-preview/);
  assert.doesNotMatch(versionHtml('a1', v(undefined)), /asset-version-preview/);
  const html = versionHtml('a1', v('image/png'));
  assert.match(html, /^<li data-version="3"><span class="asset-version-num">v3<\/span>/);
  assert.match(html, /<a class="button" href="\/api\/assets\/a1\/versions\/3\/file" download="old &quot;v&quot;\.png">Download<\/a>/);
  assert.match(html, /<span class="asset-version-meta">1\.5 KB · unknown<\/span>/);
});
