// assets.send: the watched upload through XMLHttpRequest settles as every
// other call does. XMLHttpRequest is replaced by a fake that the test
// answers by hand; no server is involved.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { ApiError, assets, failureText } from '../../static/js/api.js';

let sent;
const RealXhr = globalThis.XMLHttpRequest;

class FakeXhr extends EventTarget {
  constructor() {
    super();
    this.upload = new EventTarget();
    this.status = 0;
    this.responseText = '';
    this.aborted = false;
    sent.push(this);
  }
  open(method, path) {
    Object.assign(this, { method, path });
  }
  send(body) {
    this.body = body;
  }
  abort() {
    this.aborted = true;
    this.dispatchEvent(new Event('abort'));
  }
  // The test's side: a reply, or a network failure for status 0.
  answer(status, text) {
    this.status = status;
    this.responseText = text;
    this.dispatchEvent(new Event(status ? 'load' : 'error'));
  }
}

beforeEach(() => {
  sent = [];
  globalThis.XMLHttpRequest = FakeXhr;
});
afterEach(() => {
  globalThis.XMLHttpRequest = RealXhr;
});

const file = new File(['solid x'], 'part.stl');

test('send posts the form the server reads and reports the body going up', async () => {
  const progress = [];
  const reply = assets.send(file, '  as typed ', { onProgress: (loaded, total) => progress.push([loaded, total]) });
  const [xhr] = sent;
  assert.deepEqual([xhr.method, xhr.path], ['POST', '/api/assets']);
  assert.deepEqual([...xhr.body.keys()], ['file', 'description']);
  assert.equal(xhr.body.get('description'), '  as typed ');
  assert.equal(xhr.body.get('file').name, 'part.stl');
  const step = (loaded, total, lengthComputable) =>
    Object.assign(new Event('progress'), { loaded, total, lengthComputable });
  xhr.upload.dispatchEvent(step(10, 300, true));
  xhr.upload.dispatchEvent(step(20, 0, false));
  xhr.answer(201, '{"id":"a1"}');
  assert.deepEqual(await reply, { id: 'a1' });
  assert.deepEqual(progress, [
    [10, 300],
    [20, 0],
  ]);
});

test('a refusal or no reply rejects with an ApiError; an abort with an AbortError', async () => {
  const cases = [
    [413, 'file too large\n', 'file too large', false],
    [500, '', 'the server answered 500', false],
    [0, '', 'the server cannot be reached', true],
  ];
  for (const [status, body, reason, offline] of cases) {
    const reply = assets.send(file, '');
    sent.at(-1).answer(status, body);
    const err = await reply.catch((e) => e);
    assert.ok(err instanceof ApiError, String(status));
    assert.deepEqual([err.status, failureText(err), err.offline], [status, reason, offline]);
  }

  const controller = new AbortController();
  const running = assets.send(file, '', { signal: controller.signal });
  controller.abort();
  assert.equal(sent.at(-1).aborted, true);
  assert.equal((await running.catch((e) => e)).name, 'AbortError');
  // An aborted signal sends nothing at all.
  const before = sent.length;
  assert.equal((await assets.send(file, '', { signal: controller.signal }).catch((e) => e)).name, 'AbortError');
  assert.equal(sent.length, before);
});
