// The upload queue and its pure helpers: how many go up at once, how
// batches settle, cancel and retry; the speed meter; pasted names and
// which drags count as file drops. `send` is a recorder whose requests
// the test settles by hand.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isFileDrag, namePasted, pastedName } from '../../static/js/upload/files.js';
import { createMeter, formatTimeLeft } from '../../static/js/upload/meter.js';
import { createQueue, MAX_PARALLEL } from '../../static/js/upload/queue.js';

const file = (name, size = 10) => new File([new Uint8Array(size)], name);

// A queue over a send that records each request; requests[i].ok(record),
// .fail(err) settle it; `events` records settled batches and idles.
function harness(limit) {
  const requests = [];
  const events = [];
  const send = (f, description, { onProgress, signal }) =>
    new Promise((resolve, reject) => {
      const req = { name: f.name, description, onProgress, signal, ok: resolve, fail: reject };
      signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      requests.push(req);
    });
  const queue = createQueue({
    send,
    limit,
    settled: (batch) => events.push(['settled', batch.items.map((i) => i.file.name + ':' + i.state)]),
    idle: () => events.push(['idle']),
  });
  return { queue, requests, events };
}

const tick = () => new Promise((r) => setImmediate(r));
const states = (queue) => queue.items().map((i) => i.state);

test('at most MAX_PARALLEL go up at once; the others start in order as slots free', async () => {
  const { queue, requests } = harness();
  queue.add(['a', 'b', 'c', 'd', 'e'].map((n) => file(n)), 'desc');
  assert.equal(MAX_PARALLEL, 3);
  assert.deepEqual(requests.map((r) => r.name), ['a', 'b', 'c']);
  assert.deepEqual(states(queue), ['sending', 'sending', 'sending', 'waiting', 'waiting']);
  requests[1].ok({ id: 'B' });
  await tick();
  assert.deepEqual(requests.map((r) => r.name), ['a', 'b', 'c', 'd']);
  requests[0].fail(new Error('boom'));
  await tick();
  assert.deepEqual(requests.map((r) => [r.name, r.description]), ['a', 'b', 'c', 'd', 'e'].map((n) => [n, 'desc']));
  assert.deepEqual(states(queue), ['failed', 'done', 'sending', 'sending', 'sending']);
});

test('a batch settles once, when every item is final; a retry after that is a batch of its own', async () => {
  const { queue, requests, events } = harness(2);
  queue.add([file('a'), file('b')], '');
  queue.add([file('c')], '');
  requests[0].ok({ id: 'A' });
  await tick();
  assert.deepEqual(events, []);
  requests[1].fail(new Error('refused'));
  await tick();
  assert.deepEqual(events, [['settled', ['a:done', 'b:failed']]]);
  const [, b, c] = queue.items();
  assert.equal(b.error.message, 'refused');
  assert.equal(b.record, null);

  queue.retry(b);
  await tick();
  assert.deepEqual(requests.map((r) => r.name), ['a', 'b', 'c', 'b']);
  requests[3].ok({ id: 'B' });
  requests[2].ok({ id: 'C' });
  await tick();
  assert.deepEqual(events.slice(1), [['settled', ['b:done']], ['settled', ['c:done']], ['idle']]);
  assert.deepEqual(queue.items().map((i) => i.record.id), ['A', 'B', 'C']);
  assert.equal(c.loaded, c.total);
});

test('a retry before its batch settles stays in the batch', async () => {
  const { queue, requests, events } = harness(1);
  queue.add([file('a'), file('b')], '');
  requests[0].fail(new Error('x'));
  await tick();
  queue.retry(queue.items()[0]);
  requests[1].ok({ id: 'B' });
  await tick();
  requests[2].ok({ id: 'A' });
  await tick();
  assert.deepEqual(events, [['settled', ['a:done', 'b:done']], ['idle']]);
});

test('cancel aborts a sending request, drops a waiting one, and ignores a late reply', async () => {
  const { queue, requests, events } = harness(1);
  queue.add([file('a'), file('b'), file('c')], '');
  const [a, b] = queue.items();
  queue.cancel(b);
  assert.equal(b.state, 'cancelled');
  queue.cancel(a);
  assert.equal(requests[0].signal.aborted, true);
  assert.equal(a.state, 'cancelled');
  requests[0].ok({ id: 'late' });
  await tick();
  assert.equal(a.state, 'cancelled');
  assert.equal(a.record, null);
  assert.deepEqual(requests.map((r) => r.name), ['a', 'c']);
  // A cancelled upload can go again, in its batch while that is open.
  queue.retry(a);
  requests[1].ok({ id: 'C' });
  await tick();
  requests[2].ok({ id: 'A' });
  await tick();
  assert.deepEqual(states(queue), ['done', 'cancelled', 'done']);
  assert.deepEqual(events, [['settled', ['a:done', 'b:cancelled', 'c:done']], ['idle']]);
});

test('progress moves the item; busy and clearFinished follow the states', async () => {
  const changes = [];
  let request;
  const queue = createQueue({
    send: (f, d, { onProgress }) => new Promise((resolve) => (request = { onProgress, resolve })),
    changed: (item) => changes.push([item.state, item.loaded, item.total]),
  });
  queue.add([file('a', 100)], '');
  request.onProgress(40, 150);
  assert.deepEqual(changes, [['waiting', 0, 100], ['sending', 0, 100], ['sending', 40, 150]]);
  assert.equal(queue.busy(), true);
  assert.deepEqual(queue.clearFinished(), []);
  request.resolve({ id: 'A' });
  await tick();
  assert.deepEqual(changes.at(-1), ['done', 150, 150]);
  assert.equal(queue.busy(), false);
  assert.equal(queue.clearFinished().length, 1);
  assert.deepEqual(queue.items(), []);
  assert.equal(queue.add([], ''), null);
});

test('the meter gives the speed over its window and the time left', () => {
  const m = createMeter();
  m.sample(0, 0);
  assert.equal(m.rate(), null);
  m.sample(100, 100);
  assert.equal(m.rate(), null, 'too short a span to tell');
  m.sample(1000, 1000);
  assert.equal(m.rate(), 1000);
  assert.equal(m.secondsLeft(5000), 4);
  // Older samples fall out of the window: the speed follows the link.
  m.sample(4000, 1000);
  m.sample(5000, 11000);
  assert.equal(m.rate(), 2500);
  m.reset();
  assert.equal(m.secondsLeft(10), null);
  const cases = [
    [0, '0 s left'],
    [59, '59 s left'],
    [60, '1 min left'],
    [61, '2 min left'],
    [3600, '1 h 0 min left'],
    [3900, '1 h 5 min left'],
  ];
  for (const [s, text] of cases) assert.equal(formatTimeLeft(s), text, String(s));
});

test('pasted files of no useful name are named after when they were pasted', () => {
  const when = new Date(2026, 11, 5, 3, 7);
  const cases = [
    [new File(['x'], 'image.png', { type: 'image/png' }), 'pasted-2026-12-05-0307.png'],
    [new File(['x'], '', { type: 'image/jpeg' }), 'pasted-2026-12-05-0307.jpg'],
    [new File(['x'], 'blob', { type: '' }), 'pasted-2026-12-05-0307.bin'],
    [new File(['x'], 'image.heic', { type: 'image/heic' }), 'pasted-2026-12-05-0307.heic'],
    [new File(['x'], 'holiday.png', { type: 'image/png' }), 'holiday.png'],
    [new File(['x'], 'images.zip', { type: 'application/zip' }), 'images.zip'],
  ];
  const named = namePasted(
    cases.map(([f]) => f),
    when
  );
  cases.forEach(([f, name], i) => {
    assert.equal(named[i].name, name, f.name);
    assert.equal(named[i].type, f.type, f.name);
  });
  assert.equal(pastedName({ name: 'x', type: 'image/webp' }, new Date(2027, 0, 31, 23, 59)), 'pasted-2027-01-31-2359.webp');
});

test('only a drag of files from outside the page is a file drop', () => {
  const cases = [
    [{ types: ['Files'] }, false, true],
    [{ types: ['text/uri-list', 'Files'] }, false, true],
    [{ types: ['text/plain'] }, false, false],
    [{ types: ['text/uri-list', 'text/html', 'Files'] }, true, false],
    [{ types: [] }, false, false],
    [null, false, false],
  ];
  for (const [dt, inPage, want] of cases) assert.equal(isFileDrag(dt, inPage), want, JSON.stringify([dt, inPage]));
});
