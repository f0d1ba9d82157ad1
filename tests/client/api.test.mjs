// The API module: URLs and methods of every call, and request()'s handling
// of replies. fetch is replaced by a recorder; no server is involved.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import * as api from '../../static/js/api.js';

let sent;
let reply;
const realFetch = globalThis.fetch;

beforeEach(() => {
  sent = [];
  reply = () => new Response('{"ok":true}', { status: 200, headers: { 'Content-Type': 'application/json' } });
  globalThis.fetch = async (path, opts) => {
    sent.push({ path, opts });
    return reply();
  };
});
afterEach(() => {
  globalThis.fetch = realFetch;
});

const ID = '0b7c5d9e-1f2a-4b3c-8d4e-5f6a7b8c9d0e';

test('every call goes to its URL with its method and body', async () => {
  const cases = [
    [() => api.assets.list(''), 'GET', '/api/assets', undefined],
    [() => api.assets.list('q=oak&liked=1'), 'GET', '/api/assets?q=oak&liked=1', undefined],
    [() => api.assets.search(''), 'GET', '/api/assets', undefined],
    [() => api.assets.search('oak & pine'), 'GET', '/api/assets?q=oak%20%26%20pine', undefined],
    [() => api.assets.patch(ID, { liked: 1 }), 'PATCH', `/api/assets/${ID}`, { liked: 1 }],
    [() => api.assets.remove(ID), 'DELETE', `/api/assets/${ID}`, undefined],
    [() => api.assets.reload(ID), 'POST', `/api/assets/${ID}/reload`, undefined],
    [() => api.links.list(ID), 'GET', `/api/assets/${ID}/links`, undefined],
    [() => api.links.add(ID, 't1'), 'POST', `/api/assets/${ID}/links`, { target_id: 't1' }],
    [() => api.links.remove(ID, 't/1'), 'DELETE', `/api/assets/${ID}/links/t%2F1`, undefined],
    [() => api.notes.list(ID), 'GET', `/api/assets/${ID}/notes`, undefined],
    [() => api.notes.add(ID, 'hi'), 'POST', `/api/assets/${ID}/notes`, { body: 'hi' }],
    [() => api.notes.patch(ID, 'n1', { resolved: true }), 'PATCH', `/api/assets/${ID}/notes/n1`, { resolved: true }],
    [() => api.notes.remove(ID, 'n1'), 'DELETE', `/api/assets/${ID}/notes/n1`, undefined],
    [() => api.distributions.list(ID), 'GET', `/api/assets/${ID}/distributions`, undefined],
    [
      () => api.distributions.add(ID, 'https://x', ''),
      'POST',
      `/api/assets/${ID}/distributions`,
      { url: 'https://x', label: '' },
    ],
    [() => api.distributions.remove(ID, 'd1'), 'DELETE', `/api/assets/${ID}/distributions/d1`, undefined],
    [() => api.versions.list(ID), 'GET', `/api/assets/${ID}/versions`, undefined],
    [() => api.versions.restore(ID, 2), 'POST', `/api/assets/${ID}/versions/2/restore`, undefined],
    [() => api.versions.remove(ID, 2), 'DELETE', `/api/assets/${ID}/versions/2`, undefined],
    [() => api.projects.list(), 'GET', '/api/projects', undefined],
    [() => api.projects.create('Boat'), 'POST', '/api/projects', { name: 'Boat' }],
    [() => api.projects.rename('p 1', 'Ship'), 'PATCH', '/api/projects/p%201', { name: 'Ship' }],
    [() => api.projects.remove('p1'), 'DELETE', '/api/projects/p1', undefined],
    [() => api.tags.list(), 'GET', '/api/tags', undefined],
  ];
  for (const [call, method, path, body] of cases) {
    sent = [];
    await call();
    assert.equal(sent.length, 1, path);
    const { opts } = sent[0];
    assert.equal(sent[0].path, path);
    assert.equal(opts.method ?? 'GET', method, path);
    if (body === undefined) {
      assert.equal(opts.body, undefined, path);
    } else {
      assert.deepEqual(JSON.parse(opts.body), body, path);
      assert.equal(opts.headers['Content-Type'], 'application/json', path);
    }
  }
});

test('uploads are multipart forms in the fields the server reads', async () => {
  const file = new File(['solid x'], 'part.stl');
  await api.assets.upload(file, '  as typed ');
  await api.versions.upload(ID, file);
  assert.deepEqual(
    sent.map((s) => [s.path, s.opts.method, Array.from(s.opts.body.keys())]),
    [
      ['/api/assets', 'POST', ['file', 'description']],
      [`/api/assets/${ID}/versions`, 'POST', ['file']],
    ]
  );
  assert.equal(sent[0].opts.body.get('description'), '  as typed ');
  assert.equal(sent[0].opts.body.get('file').name, 'part.stl');
});

test('file and thumbnail URLs carry the version, 1 when missing or zero', () => {
  const cases = [
    [{ id: 'x', version: 0 }, '/api/assets/x/file?v=1', '/api/assets/x/thumbnail?v=1'],
    [{ id: 'x' }, '/api/assets/x/file?v=1', '/api/assets/x/thumbnail?v=1'],
    [{ id: 'x', version: 3 }, '/api/assets/x/file?v=3', '/api/assets/x/thumbnail?v=3'],
    [{ id: 'a/b', version: 2 }, '/api/assets/a%2Fb/file?v=2', '/api/assets/a%2Fb/thumbnail?v=2'],
  ];
  for (const [asset, file, thumbnail] of cases) {
    assert.equal(api.assetFileUrl(asset), file, JSON.stringify(asset));
    assert.equal(api.thumbnailUrl(asset), thumbnail, JSON.stringify(asset));
  }
  assert.equal(api.versionFileUrl(ID, 4), `/api/assets/${ID}/versions/4/file`);
});

test('a rendered thumbnail is sent as PNG for the version it shows', async () => {
  const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' });
  reply = () => new Response(null, { status: 204 });
  assert.equal(await api.putThumbnail({ id: ID, version: 4 }, png), null);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].path, `/api/assets/${ID}/thumbnail?v=4`);
  assert.equal(sent[0].opts.method, 'PUT');
  assert.equal(sent[0].opts.headers['Content-Type'], 'image/png');
  assert.equal(sent[0].opts.body, png);
  reply = () => new Response('not the current version\n', { status: 409 });
  await assert.rejects(api.putThumbnail({ id: ID, version: 3 }, png), { status: 409 });
});

test('request() gives JSON, null for 204 without reading the body, and throws status and body', async () => {
  assert.deepEqual(await api.request('/api/tags'), { ok: true });

  let bodyRead = false;
  reply = () => {
    const res = new Response(null, { status: 204 });
    res.json = res.text = async () => {
      bodyRead = true;
      return '';
    };
    return res;
  };
  assert.equal(await api.request('/api/projects/p1', { method: 'DELETE' }), null);
  assert.equal(bodyRead, false);

  reply = () => new Response('null', { status: 200 });
  assert.equal(await api.request('/api/tags'), null);

  // A failure carries the status and the server's words; a reply that
  // never came is told apart from one that says no.
  const failures = [
    [() => new Response('not found\n', { status: 404 }), { message: '404 not found\n', status: 404, reason: 'not found' }],
    [() => new Response('', { status: 500 }), { message: '500 ', status: 500, reason: 'the server answered 500' }],
    [
      () => {
        throw new TypeError('fetch failed');
      },
      { status: 0, offline: true, reason: 'the server cannot be reached' },
    ],
  ];
  for (const [failing, expected] of failures) {
    reply = failing;
    await assert.rejects(api.request('/api/tags'), (err) => {
      assert.ok(err instanceof api.ApiError);
      for (const [key, value] of Object.entries(expected)) assert.equal(err[key], value, key);
      assert.equal(api.failureText(err), expected.reason);
      return true;
    });
  }
});
