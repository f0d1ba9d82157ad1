// Which files the detail panel shows as text, and the pieces of that
// preview that need no page: line numbers, the note on a cut, the decoding
// of a cut start.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cutNote, decodeStart, isTextAsset, lineNumbers } from '../../static/js/detail/text-preview.js';

test('text files are told by category, extension or MIME type', () => {
  const cases = [
    ['cnc', 'spindle.nc', 'application/octet-stream', true],
    ['other', 'notes.TXT', 'application/octet-stream', true],
    ['other', 'job.tap', '', true],
    ['other', 'config.yml', '', true],
    ['other', 'main.cpp', '', true],
    ['other', 'readings', 'text/csv', true],
    ['other', 'feed', 'application/atom+xml', true],
    ['other', 'data.json', 'application/json', true],
    ['other', 'blob.bin', 'application/octet-stream', false],
    ['other', 'txt', '', false], // a bare name is not an extension
    ['image', 'photo.txt', 'text/plain', false], // a kind of its own wins
    ['dxf', 'plan.dxf', 'text/plain', false],
  ];
  for (const [category, name, type, want] of cases) {
    assert.equal(isTextAsset({ category, original_name: name, mime_type: type }), want, `${category} ${name} ${type}`);
  }
});

test('line numbers count lines, not line ends', () => {
  const cases = [['', '1'], ['a', '1'], ['a\n', '1'], ['a\nb', '1\n2'], ['a\n\nb\n', '1\n2\n3'], ['\n\n', '1\n2']];
  for (const [text, want] of cases) assert.equal(lineNumbers(text), want, JSON.stringify(text));
});

test('the note names what is shown of how much', () => {
  assert.equal(cutNote(262144, 3355443), 'Showing the first 256 KB of 3.2 MB');
  assert.equal(cutNote(262144, 262145), 'Showing the first 256 KB of 256.0 KB');
  assert.equal(cutNote(100, 100), '');
});

test('a start cut inside a character leaves it out; line ends become LF', () => {
  const bytes = new TextEncoder().encode('a\r\nb\rcé');
  assert.equal(decodeStart(bytes.slice(0, -1), true), 'a\nb\nc');
  assert.equal(decodeStart(bytes, false), 'a\nb\ncé');
});
