// KIVO's media types for uploads (lib/media-types.js): the server's table,
// whatever the browser guessed.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { mediaTypeOf, typedFile } from '../../static/js/lib/media-types.js';

test('a known extension gets KIVO\'s type in any case; an unknown one keeps the guess', () => {
  const cases = [
    ['spindle.ngc', 'application/x-neo-geo-pocket-color-rom', 'text/plain; charset=utf-8'],
    ['bracket.OBJ', 'application/x-tgif', 'model/obj'],
    ['chime.oga', '', 'audio/ogg'],
    ['plate.stl', 'application/vnd.ms-pki.stl', 'model/stl'],
    ['archive.tar.gz', 'application/x-gzip', 'application/gzip'],
    ['drawing.scad', 'application/x-openscad', 'application/x-openscad'],
    ['README', 'text/plain', 'text/plain'],
    ['.hidden', '', ''],
  ];
  for (const [name, guess, want] of cases) assert.equal(mediaTypeOf(name, guess), want, name);
});

test('the table is the server\'s, entry for entry', () => {
  const source = readFileSync(new URL('../../src/http/mime.cpp', import.meta.url), 'utf8');
  const entries = [...source.matchAll(/TypeEntry\{"(\.[^"]+)", "([^"]+)"\}/g)];
  assert.ok(entries.length > 40, 'the server table was read');
  for (const [, ext, type] of entries) assert.equal(mediaTypeOf('file' + ext, 'guess/x'), type, ext);
});

test('a file goes up with the same bytes under KIVO\'s type', async () => {
  const file = new File(['G0 X1'], 'part.ngc', { type: 'application/x-neo-geo-pocket-color-rom' });
  const typed = typedFile(file);
  assert.equal(typed.type, 'text/plain; charset=utf-8');
  assert.equal(typed.name, 'part.ngc');
  assert.equal(await typed.text(), 'G0 X1');
  const png = new File(['x'], 'a.png', { type: 'image/png' });
  assert.equal(typedFile(png), png);
});
