// Display formatting: sizes, dates, ratings, model formats, category labels.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  asList,
  categoryLabel,
  formatBytes,
  formatDate,
  isWebUrl,
  likeActiveClass,
  likeClass,
  likeLabel,
  modelExt,
} from '../../static/js/lib/format.js';

test('formatBytes steps through B, KB, MB and GB with one decimal', () => {
  const cases = [
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], // below 1024 KB before rounding
    [1048576, '1.0 MB'],
    [1099511627776, '1024.0 GB'], // GB is the largest unit
  ];
  for (const [n, want] of cases) assert.equal(formatBytes(n), want, `formatBytes(${n})`);
});

test('formatDate gives "unknown" for a missing timestamp and a date otherwise', () => {
  for (const missing of ['', undefined, null]) assert.equal(formatDate(missing), 'unknown', `formatDate(${missing})`);
  const shown = formatDate('2024-03-01T12:00:00Z');
  assert.notEqual(shown, 'unknown');
  assert.match(shown, /2024/);
});

test('like class, label and active mark follow the rating', () => {
  const cases = [
    [1, 'liked', 'Liked', 'active-liked'],
    [-1, 'disliked', 'Disliked', 'active-disliked'],
    [0, '', '', 'active-neutral'],
    [undefined, '', '', 'active-neutral'],
    ['1', '', '', 'active-neutral'], // only the number counts
  ];
  for (const [liked, cls, label, active] of cases) {
    assert.equal(likeClass(liked), cls, `likeClass(${liked})`);
    assert.equal(likeLabel(liked), label, `likeLabel(${liked})`);
    assert.equal(likeActiveClass(liked), active, `likeActiveClass(${liked})`);
  }
});

test('modelExt takes the lower-case text after the last dot, glb read as gltf', () => {
  const cases = [
    ['Part.GLB', 'gltf'],
    ['bracket.stl', 'stl'],
    ['README', 'readme'],
    ['scene.gltf', 'gltf'],
    ['archive.tar.OBJ', 'obj'],
    ['', ''],
    [undefined, ''],
  ];
  for (const [name, want] of cases) assert.equal(modelExt(name), want, `modelExt(${name})`);
});

test('categoryLabel shows FILE for a category without a label', () => {
  const cases = [
    ['2d', 'SVG'],
    ['3d', '3D'],
    ['cnc', 'CNC'],
    ['other', 'FILE'],
    ['hologram', 'FILE'],
    [undefined, 'FILE'],
  ];
  for (const [category, want] of cases) assert.equal(categoryLabel(category), want, `categoryLabel(${category})`);
});

test('only http and https addresses count as web URLs', () => {
  const cases = [
    ['https://shop.example/item', true],
    ['http://example.org', true],
    ['javascript:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
    ['shop.example/item', false],
    ['', false],
  ];
  for (const [url, want] of cases) assert.equal(isWebUrl(url), want, `isWebUrl(${url})`);
});

test('asList turns the null of an empty server list into an empty list', () => {
  assert.deepEqual(asList(null), []);
  assert.deepEqual(asList(undefined), []);
  assert.deepEqual(asList(['a']), ['a']);
});
