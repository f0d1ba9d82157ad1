// Tag normalisation and matching for the suggestion lists.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fuzzyMatch, normalizeTagClient, suggestTags, tagSuggestionHtml } from '../../static/js/lib/tags.js';

test('normalizeTagClient gives the server normal form of a tag', () => {
  const cases = [
    ['  Hello   World ', 'hello-world'],
    ['-Wood-', 'wood'],
    ['Größe', 'gre'],
    ['!?!', ''],
    ['Wood / Panel!', 'wood--panel'], // inner runs of "-" stay
    ['oak\twood\nbeam', 'oak-wood-beam'],
    ['a--b', 'a--b'],
    ['', ''],
    [undefined, ''],
  ];
  for (const [raw, want] of cases) assert.equal(normalizeTagClient(raw), want, `normalizeTagClient(${raw})`);
});

test('fuzzyMatch accepts substrings and subsequences only', () => {
  const cases = [
    ['wood-panel', 'wdpnl', true],
    ['oak', 'ako', false],
    ['oak', '', true],
    ['walnut', 'aln', true],
    ['walnut', 'walnut', true],
    ['walnut', 'walnuts', false], // one extra character at the end
    ['wood-panel', 'wod-panel', true], // one missing character
    ['oak', 'oaak', false],
  ];
  for (const [tag, query, want] of cases) assert.equal(fuzzyMatch(tag, query), want, `fuzzyMatch(${tag}, ${query})`);
});

test('suggestTags keeps the vocabulary order, skips chosen tags and stops at eight', () => {
  const vocabulary = ['oak', 'pine', 'oak-wood', 'walnut', 'wood'];
  assert.deepEqual(suggestTags(vocabulary, 'OAK'), ['oak', 'oak-wood']);
  assert.deepEqual(suggestTags(vocabulary, ' Wood '), ['oak-wood', 'wood']);
  assert.deepEqual(suggestTags(vocabulary, 'oak', ['oak']), ['oak-wood']);
  assert.deepEqual(suggestTags(vocabulary, 'zzz'), []);
  const many = Array.from({ length: 12 }, (_, i) => 'tag' + i);
  assert.deepEqual(suggestTags(many, ''), many.slice(0, 8));
});

test('a suggestion item carries its tag escaped', () => {
  assert.equal(tagSuggestionHtml('a"<b>'), '<li data-tag="a&quot;&lt;b&gt;">a&quot;&lt;b&gt;</li>');
});
