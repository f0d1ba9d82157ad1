// The bytes a rendered snapshot is sent as: the data URL the renderers give,
// decoded back to exactly its bytes and media type.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dataUrlBlob } from '../../static/js/gallery/snapshots.js';

test('a base64 data URL becomes a Blob of its exact bytes and type', async () => {
  const bytes = Uint8Array.from({ length: 256 }, (_, i) => i); // every byte value, 0x80.. included
  const cases = [
    ['data:image/png;base64,' + Buffer.from(bytes).toString('base64'), 'image/png', bytes],
    ['data:image/png;base64,', 'image/png', new Uint8Array(0)],
  ];
  for (const [url, type, want] of cases) {
    const blob = dataUrlBlob(url);
    assert.equal(blob.type, type, url.slice(0, 30));
    assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), want, url.slice(0, 30));
  }
});
