// The record cache's reads: a caller asking for ids whose read is already
// running waits for it instead of finding them missing. fetch is replaced;
// no server is involved.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { readRecords, recordOf, renewRecords } from '../../static/js/records.js';

const realFetch = globalThis.fetch;
after(() => {
  globalThis.fetch = realFetch;
});

const A = '00000000-0000-4000-8000-00000000000a';
const B = '00000000-0000-4000-8000-00000000000b';

// A server whose replies wait until release() is called; `asked` lists the
// ids of each request.
function slowServer() {
  const asked = [];
  let release;
  const gate = new Promise((r) => (release = r));
  globalThis.fetch = async (path) => {
    const ids = decodeURIComponent(new URL(path, 'http://x').searchParams.get('ids')).split(',');
    asked.push(ids);
    await gate;
    const body = JSON.stringify(ids.map((id) => ({ id, original_name: id.slice(-1) })));
    return new Response(body, { status: 200, headers: { 'Content-Type': 'application/json' } });
  };
  return { asked, release };
}

test('a read of ids already being read waits for that read; ids not in it are read at once', async () => {
  renewRecords();
  const server = slowServer();
  const first = readRecords([A]);
  const again = readRecords([A]); // all of it is being read
  const mixed = readRecords([A, B]);
  const settled = new Set();
  again.then(() => settled.add('again'));
  mixed.then(() => settled.add('mixed'));
  await new Promise(setImmediate); // every step that can run before a reply has run
  assert.deepEqual(server.asked, [[A], [B]]);
  assert.deepEqual([...settled], []);
  server.release();
  assert.deepEqual(await Promise.all([first, again, mixed]), [true, true, true]);
  assert.equal(recordOf(A).id, A);
  assert.equal(recordOf(B).id, B);
  // Fresh now: nothing is read, nothing stored.
  assert.equal(await readRecords([A, B]), false);
  assert.equal(server.asked.length, 2);
});
