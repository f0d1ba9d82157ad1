// Markup built from catalogue records: thumbnails, distributions and
// versions. Every catalogue text must arrive escaped, and only web addresses
// may become links.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { distributionHtml } from '../../static/js/detail/distributions.js';
import { versionHtml } from '../../static/js/detail/versions.js';
import { staticThumbHtml, thumbHtml } from '../../static/js/gallery/thumbs.js';

const asset = (category, extra = {}) => ({ id: 'a1', version: 2, original_name: 'x"<y>.png', category, ...extra });

test('thumbnails by category', () => {
  const cases = [
    ['image', staticThumbHtml, '<img src="/api/assets/a1/file?v=2" alt="x&quot;&lt;y&gt;.png" loading="lazy">'],
    ['2d', staticThumbHtml, '<img src="/api/assets/a1/file?v=2" alt="x&quot;&lt;y&gt;.png" loading="lazy">'],
    ['video', staticThumbHtml, '<video src="/api/assets/a1/file?v=2" muted preload="metadata" playsinline></video>'],
    ['audio', staticThumbHtml, '<span class="thumb-audio-label">AUDIO</span>'],
    ['3d', staticThumbHtml, '3D'],
    ['dxf', staticThumbHtml, 'DXF'],
    ['hologram', staticThumbHtml, 'FILE'],
    ['image', thumbHtml, '<img src="/api/assets/a1/file?v=2" alt="x&quot;&lt;y&gt;.png" loading="lazy">'],
  ];
  for (const [category, fn, want] of cases) assert.equal(fn(asset(category)), want, `${fn.name}(${category})`);

  const play = '<button type="button" class="thumb-play" aria-label="Play with sound">▶</button>';
  assert.equal(
    thumbHtml(asset('video')),
    '<video src="/api/assets/a1/file?v=2" muted preload="auto" playsinline></video>' + play
  );
  assert.equal(
    thumbHtml(asset('audio')),
    '<span class="thumb-audio-label">AUDIO</span><audio src="/api/assets/a1/file?v=2" preload="none"></audio>' + play
  );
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
