// The one module that knows the server's URLs and methods. Every call goes
// through request(); the rest of the client calls the functions below.
//
// Contracts:
// 1. A call resolves to the parsed JSON reply, or null for a 204 reply
//    (whose body is not read). Lists may arrive as null when empty.
// 2. A call that fails rejects with an ApiError. For a status outside
//    200..299 its message is the status, a space and the reply's body
//    ("404 not found\n"), its `status` the status and its `reason` the body
//    without the surrounding white space: the server's own words, fit to
//    show next to the control that failed. When the server cannot be
//    reached at all, `status` is 0 and `offline` is true. Callers show
//    a failure: beside the control whose action failed (lib/notice.js), or,
//    for a list load, in the page's banner (connection.js).
// 3. After every call the watchers learn whether the server answered (with
//    any status) or could not be reached; a call the page aborted tells
//    them nothing.
// 4. Identifiers are percent-encoded into paths; the server's identifiers
//    (UUIDs) pass unchanged. Nothing here touches the DOM at import time.
// 5. A file goes up under KIVO's media type for its extension, when KIVO
//    knows it, rather than the browser's guess (lib/media-types.js).

import { typedFile } from './lib/media-types.js';

export class ApiError extends Error {
  // `status` 0 means no reply came (the network failed or the server is
  // down); `body` is the reply's text.
  constructor(status, body) {
    super(status ? status + ' ' + body : body);
    this.name = 'ApiError';
    this.status = status;
    this.offline = status === 0;
    this.reason = body.trim() || (status ? 'the server answered ' + status : 'the server cannot be reached');
  }
}

// What to tell the user about a failed call: the server's reason, or the
// error's own message for anything else.
export function failureText(err) {
  return err instanceof ApiError ? err.reason : String((err && err.message) || err);
}

const watchers = [];

// Calls fn(answered) after every call (contract 3).
export function watchServer(fn) {
  watchers.push(fn);
}

function tell(answered) {
  for (const fn of watchers) fn(answered);
}

export async function request(path, opts = {}) {
  const res = await answer(path, opts);
  if (res.status === 204) return null;
  return res.json();
}

// The server's successful reply to a call, its body unread; rejects as
// request() does (contracts 2 and 3).
async function answer(path, opts) {
  let res;
  try {
    res = await fetch(path, opts);
  } catch (err) {
    if (err && err.name === 'AbortError') throw err;
    tell(false);
    throw new ApiError(0, '');
  }
  tell(true);
  if (!res.ok) {
    const text = await res.text().catch(() => '');
    throw new ApiError(res.status, text);
  }
  return res;
}

// Request options for a JSON body.
export function jsonOpts(method, body) {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

const send = (path, method) => request(path, { method });

function appendField(form, name, value) {
  if (value instanceof File) form.append(name, typedFile(value), value.name);
  else form.append(name, value);
}
const sendJson = (path, method, body) => request(path, jsonOpts(method, body));
const sendForm = (path, fields) => {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) appendField(form, name, value);
  return request(path, { method: 'POST', body: form });
};

// A multipart POST through XMLHttpRequest, settled as request() settles
// (contract 2), or with an AbortError when `signal` aborts it.
function postWatched(path, fields, onProgress, signal) {
  return new Promise((resolve, reject) => {
    const aborted = () => new DOMException('The upload was cancelled.', 'AbortError');
    if (signal && signal.aborted) {
      reject(aborted());
      return;
    }
    const form = new FormData();
    for (const [name, value] of Object.entries(fields)) appendField(form, name, value);
    const xhr = new XMLHttpRequest();
    xhr.open('POST', path);
    // Upload listeners count only when added before send().
    if (onProgress) {
      xhr.upload.addEventListener('progress', (e) => onProgress(e.loaded, e.lengthComputable ? e.total : 0));
    }
    xhr.addEventListener('load', () => {
      tell(true);
      if (xhr.status < 200 || xhr.status > 299) reject(new ApiError(xhr.status, xhr.responseText || ''));
      else if (xhr.status === 204) resolve(null);
      else settleJson(xhr, resolve, reject);
    });
    xhr.addEventListener('error', () => {
      tell(false);
      reject(new ApiError(0, ''));
    });
    xhr.addEventListener('abort', () => reject(aborted()));
    if (signal) signal.addEventListener('abort', () => xhr.abort(), { once: true });
    xhr.send(form);
  });
}

function settleJson(xhr, resolve, reject) {
  try {
    resolve(JSON.parse(xhr.responseText));
  } catch (err) {
    reject(err);
  }
}

const assetPath = (id) => '/api/assets/' + encodeURIComponent(id);
const subPath = (id, kind, subId) => assetPath(id) + '/' + kind + '/' + encodeURIComponent(subId);
const withQuery = (path, query) => (query ? path + '?' + query : path);

// A missing or zero version counts as 1.
const versionOf = (asset) => asset.version || 1;

// The asset's current file. The version in the query makes the browser
// fetch the file again after a new version or a restore (the path stays the
// same); the server ignores it.
export function assetFileUrl(asset) {
  return assetPath(asset.id) + '/file?v=' + versionOf(asset);
}

// The small image (JPEG, long edge at most 512 px) of the asset's current
// version. With the current version in the query the server lets the
// browser keep the reply for good; it answers 404 when it has no thumbnail.
export function thumbnailUrl(asset) {
  return assetPath(asset.id) + '/thumbnail?v=' + versionOf(asset);
}

// Stores `png` (a Blob of PNG data the browser rendered) as the thumbnail of
// the asset's version `asset.version`. Resolves to null when stored or when
// that version had one already; rejects like any call (409 when the asset
// has a newer version by now).
export function putThumbnail(asset, png) {
  return request(thumbnailUrl(asset), { method: 'PUT', headers: { 'Content-Type': 'image/png' }, body: png });
}

// At most the first `count` bytes of the asset's current file, asked for as
// a byte range. Resolves to { bytes: ArrayBuffer, total }, `total` being
// the whole file's size; an empty file gives no bytes and total 0.
export async function fileStart(asset, count) {
  let res;
  try {
    res = await answer(assetFileUrl(asset), { headers: { Range: `bytes=0-${count - 1}` } });
  } catch (err) {
    // The one range an empty file cannot satisfy.
    if (err instanceof ApiError && err.status === 416) return { bytes: new ArrayBuffer(0), total: 0 };
    throw err;
  }
  const bytes = await res.arrayBuffer();
  const whole = /\/(\d+)$/.exec(res.headers.get('Content-Range') || '');
  return { bytes: bytes.slice(0, count), total: whole ? Number(whole[1]) : bytes.byteLength };
}

// The file of an older version n of the asset.
export function versionFileUrl(assetId, n) {
  return assetPath(assetId) + '/versions/' + n + '/file';
}

export const assets = {
  // `query` is form-encoded text without its "?"; empty lists everything.
  list: (query) => request(withQuery('/api/assets', query)),
  // The compact index of the listing `query` selects (lib/asset-index.js).
  index: (query) => request(withQuery('/api/asset-index', query)),
  // The records of at most 1000 ids, in their order; unknown ids are left
  // out (null when none is known).
  byIds: (ids) => request('/api/assets?ids=' + ids.map(encodeURIComponent).join(',')),
  // Assets whose name or description holds the text (all for empty text).
  search: (text) => request(withQuery('/api/assets', text ? 'q=' + encodeURIComponent(text) : '')),
  upload: (file, description) => sendForm('/api/assets', { file, description }),
  // The same upload, watched and cancellable: `onProgress(loaded, total)`
  // follows the request body's bytes (total 0 when unknown), and aborting
  // `signal` stops the request and rejects with an AbortError DOMException.
  // Resolves to the new record; any other failure rejects with an ApiError
  // like every call. XMLHttpRequest, because fetch tells nothing of an
  // upload's progress.
  send: (file, description, { onProgress, signal } = {}) =>
    postWatched('/api/assets', { file, description }, onProgress, signal),
  patch: (id, changes) => sendJson(assetPath(id), 'PATCH', changes),
  remove: (id) => send(assetPath(id), 'DELETE'),
  reload: (id) => send(assetPath(id) + '/reload', 'POST'),
};

export const links = {
  list: (id) => request(assetPath(id) + '/links'),
  add: (id, targetId) => sendJson(assetPath(id) + '/links', 'POST', { target_id: targetId }),
  remove: (id, targetId) => send(subPath(id, 'links', targetId), 'DELETE'),
};

export const notes = {
  list: (id) => request(assetPath(id) + '/notes'),
  add: (id, body) => sendJson(assetPath(id) + '/notes', 'POST', { body }),
  patch: (id, noteId, changes) => sendJson(subPath(id, 'notes', noteId), 'PATCH', changes),
  remove: (id, noteId) => send(subPath(id, 'notes', noteId), 'DELETE'),
};

export const distributions = {
  list: (id) => request(assetPath(id) + '/distributions'),
  add: (id, url, label) => sendJson(assetPath(id) + '/distributions', 'POST', { url, label }),
  remove: (id, distId) => send(subPath(id, 'distributions', distId), 'DELETE'),
};

export const versions = {
  list: (id) => request(assetPath(id) + '/versions'),
  upload: (id, file) => sendForm(assetPath(id) + '/versions', { file }),
  restore: (id, n) => send(subPath(id, 'versions', n) + '/restore', 'POST'),
  remove: (id, n) => send(subPath(id, 'versions', n), 'DELETE'),
};

export const projects = {
  list: () => request('/api/projects'),
  // { "<project id>": assets, ... } for every project.
  counts: () => request('/api/project-counts'),
  create: (name) => sendJson('/api/projects', 'POST', { name }),
  rename: (id, name) => sendJson('/api/projects/' + encodeURIComponent(id), 'PATCH', { name }),
  remove: (id) => send('/api/projects/' + encodeURIComponent(id), 'DELETE'),
};

export const tags = {
  list: () => request('/api/tags'),
};
