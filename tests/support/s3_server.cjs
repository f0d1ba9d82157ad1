// Starts s3rver (the npm package, pinned in package-lock.json) on loopback
// for the S3 client's tests, with one bucket and one key pair:
//
//   node s3_server.cjs <port> <data dir> <bucket> <access key id> <secret>
//
// s3rver 3.7 speaks the S3 REST protocol and stores objects on disk, but it
// checks only that a Signature Version 4 request names a known key, and it
// lacks AbortMultipartUpload, ListMultipartUploads, UploadPartCopy and
// If-Match on reads. This
// launcher fills exactly those gaps in front of it, following the S3 API
// reference, so the tests can hold the client to what any compatible store
// does:
//  - every SigV4-signed request is verified (canonical request, string to
//    sign and HMAC chain as AWS specifies them); a mismatch is refused with
//    403 SignatureDoesNotMatch;
//  - DELETE /<bucket>/<key>?uploadId=<id> aborts an upload (204, or 404
//    NoSuchUpload);
//  - GET /<bucket>?uploads lists the uploads neither completed nor aborted,
//    sorted by key and upload id, max-uploads at a time, paged on with
//    key-marker and upload-id-marker (NextKeyMarker, NextUploadIdMarker);
//  - PUT /<bucket>/<key>?partNumber=<n>&uploadId=<id> with
//    x-amz-copy-source copies the source, or its x-amz-copy-source-range
//    ("bytes=first-last"), into the part, honouring
//    x-amz-copy-source-if-match (412 PreconditionFailed), and answers
//    CopyPartResult with the part's ETag and LastModified;
//  - a GET or HEAD with If-Match answers 412 PreconditionFailed unless the
//    object's ETag is the one given;
//  - x-amz-copy-source is URL-decoded whole, as S3 does (s3rver's decodeURI
//    leaves "%2B", "%3F" and the like encoded).
// s3rver also reads "Range: bytes=0-0" as the whole object; the tests do not
// ask for that range (the client refuses a reply whose Content-Range is not
// the one it asked for).
// Everything is served path-style and virtual-host style, on
// <bucket>.s3.localhost.
//
// The tests make the store fail on purpose through one request outside the
// S3 protocol (unsigned; "_kivo" can never be a bucket name):
//
//   PUT /_kivo/fail?op=<S3 operation>&count=<n>&how=<fault>
//
// makes the next n requests of that operation (PutObject, UploadPart,
// GetObject, CopyObject, UploadPartCopy, CompleteMultipartUpload, ... as the
// S3 API reference names them) fail, replacing what was armed for it
// before, and answers how many of the faults armed before were still left.
// how is "<status> <code>" for an S3 error reply ("503 SlowDown";
// with status 200 the Error comes as the body of a 200, as CopyObject and
// CompleteMultipartUpload may send it), "drop" to close the connection
// without a reply, or "cut" for a 200 whose body stops after its first
// bytes. The request bodies of failed requests are read and dropped.
//
// The process ends when its standard input closes, so it never outlives the
// test that started it. It writes "ready" on its standard output once it
// accepts requests.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

// s3rver removes a key's folders once a delete leaves them empty, and a put
// into the same folder at that moment opens its file in a folder that is
// gone: the write stream's error has no listener there, so the whole server
// dies. An object store has no folders, so they are left in place: a delete
// removes the object's own files and nothing else.
FilesystemStore.prototype.deleteObject = async function deleteObject(bucket, key) {
  await Promise.all(
    ['object', 'object.md5', 'metadata.json'].map(kind =>
      fs.promises.unlink(this.getResourcePath(bucket, key, kind)).catch(err => {
        if (err.code !== 'ENOENT') throw err;
      }),
    ),
  );
};

const [port, dir, bucket, accessKeyId, secret] = process.argv.slice(2);
if (!secret) {
  process.stderr.write('usage: s3_server.cjs <port> <dir> <bucket> <access key id> <secret>\n');
  process.exit(2);
}
new AWSAccount(111111111111, 'kivo-test').createKeyPair(accessKeyId, secret);

// The directory where s3rver keeps the parts of each open upload.
const uploadsDir = path.join(dir, bucket, '._S3rver_uploads');

function xmlEscape(s) {
  return String(s).replace(/[&<>"']/g, c => `&#${c.charCodeAt(0)};`);
}

function reply(ctx, status, xml) {
  ctx.status = status;
  if (xml !== undefined) {
    ctx.type = 'application/xml';
    ctx.body = '<?xml version="1.0" encoding="UTF-8"?>\n' + xml;
  }
}

function errorReply(ctx, status, code, message) {
  reply(ctx, status, `<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message></Error>`);
}

// RFC 3986 encoding, as SigV4's canonical request uses it.
function uriEncode(s) {
  return encodeURIComponent(s).replace(/[!'()*]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();
const sha256hex = data => crypto.createHash('sha256').update(data).digest('hex');

// Gives an error code when the request's SigV4 signature is wrong, or null.
function checkSignature(req) {
  const auth = req.headers.authorization || '';
  if (!auth.startsWith('AWS4-HMAC-SHA256 ')) return null; // anonymous or V2: left to s3rver
  const fields = {};
  for (const part of auth.slice('AWS4-HMAC-SHA256 '.length).split(',')) {
    const eq = part.indexOf('=');
    fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  const [keyId, date, region, service, terminator] = (fields.Credential || '').split('/');
  const account = AWSAccount.registry.get(keyId);
  if (!account) return 'InvalidAccessKeyId';
  if (!fields.SignedHeaders || !fields.Signature || terminator !== 'aws4_request') {
    return 'AuthorizationHeaderMalformed';
  }
  const signed = fields.SignedHeaders.split(';');
  const q = req.url.indexOf('?');
  const rawPath = q < 0 ? req.url : req.url.slice(0, q);
  const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
  let canonicalPath, canonicalQuery;
  try {
    canonicalPath = rawPath.split('/').map(s => uriEncode(decodeURIComponent(s))).join('/');
    canonicalQuery = rawQuery
      .split('&')
      .filter(Boolean)
      .map(p => {
        const eq = p.indexOf('=');
        const name = eq < 0 ? p : p.slice(0, eq);
        const value = eq < 0 ? '' : p.slice(eq + 1);
        return [uriEncode(decodeURIComponent(name)), uriEncode(decodeURIComponent(value))];
      })
      .sort((a, b) => (a[0] !== b[0] ? (a[0] < b[0] ? -1 : 1) : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
      .map(([n, v]) => `${n}=${v}`)
      .join('&');
  } catch {
    return 'InvalidURI';
  }
  const canonicalHeaders = signed
    .map(h => `${h}:${String(req.headers[h] ?? '').trim().replace(/\s+/g, ' ')}\n`)
    .join('');
  const payloadHash = req.headers['x-amz-content-sha256'] || sha256hex('');
  const canonicalRequest = [
    req.method, canonicalPath, canonicalQuery, canonicalHeaders, signed.join(';'), payloadHash,
  ].join('\n');
  const scope = [date, region, service, 'aws4_request'].join('/');
  const stringToSign = [
    'AWS4-HMAC-SHA256', req.headers['x-amz-date'], scope, sha256hex(canonicalRequest),
  ].join('\n');
  let key = hmac('AWS4' + account.accessKeys.get(keyId), date);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  const expected = hmac(key, stringToSign).toString('hex');
  const given = Buffer.from(fields.Signature);
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, Buffer.from(expected))) {
    return 'SignatureDoesNotMatch';
  }
  return null;
}

// Every open upload, sorted by key (in byte order, as S3 sorts) and upload
// id. An upload whose directory is still being made is not listed yet.
function openUploads() {
  let ids;
  try {
    ids = fs.readdirSync(uploadsDir);
  } catch {
    return [];
  }
  const uploads = [];
  for (const id of ids) {
    try {
      const dir = path.join(uploadsDir, id);
      uploads.push({ id, key: fs.readFileSync(path.join(dir, 'key'), 'utf8'), initiated: fs.statSync(dir).mtime });
    } catch {
      // created this very moment: its key file is not written yet
    }
  }
  return uploads.sort((a, b) => byteOrder(a.key, b.key) || byteOrder(a.id, b.id));
}

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

// The bucket and the decoded key a request names, path-style or
// virtual-host style; key is '' for the bucket itself. null when the
// path is not valid percent-encoding.
function target(ctx) {
  let segments = ctx.path.split('/').slice(1);
  if (ctx.hostname === `${bucket}.s3.localhost`) segments = [bucket, ...segments];
  try {
    return { bucket: segments[0], key: segments.slice(1).map(decodeURIComponent).join('/') };
  } catch {
    return null;
  }
}

// The S3 operation a request is, as the API reference names it.
function operation(ctx, key) {
  const q = ctx.query;
  const copy = 'x-amz-copy-source' in ctx.headers;
  if (key === '') {
    if (ctx.method === 'GET') return 'uploads' in q ? 'ListMultipartUploads' : q['list-type'] === '2' ? 'ListObjectsV2' : 'ListObjects';
    return `${ctx.method} bucket`;
  }
  switch (ctx.method) {
    case 'PUT':
      if ('uploadId' in q) return copy ? 'UploadPartCopy' : 'UploadPart';
      return copy ? 'CopyObject' : 'PutObject';
    case 'POST':
      if ('uploads' in q) return 'CreateMultipartUpload';
      return 'uploadId' in q ? 'CompleteMultipartUpload' : 'POST object';
    case 'DELETE':
      return 'uploadId' in q ? 'AbortMultipartUpload' : 'DeleteObject';
    case 'GET':
      return 'GetObject';
    case 'HEAD':
      return 'HeadObject';
    default:
      return `${ctx.method} object`;
  }
}

// What the tests armed: operation name -> { left, how }.
const faults = new Map();

function armFault(ctx) {
  const op = String(ctx.query.op || '');
  const count = Number(ctx.query.count);
  const how = String(ctx.query.how || '');
  if (!op || !Number.isInteger(count) || count < 0 || !/^(drop|cut|\d{3} \w+)$/.test(how)) {
    ctx.status = 400;
    ctx.body = 'usage: PUT /_kivo/fail?op=<operation>&count=<n>&how=<status code|drop|cut>\n';
    return;
  }
  const before = faults.get(op);
  faults.set(op, { left: count, how });
  ctx.status = 200;
  ctx.body = `${before ? before.left : 0}\n`;
}

const faultMessages = {
  SlowDown: 'Please reduce your request rate.',
  InternalError: 'We encountered an internal error. Please try again.',
  ServiceUnavailable: 'Please reduce your request rate.',
};

// Answers the request with the fault armed for op, if one is left; gives
// whether it did.
async function injectFault(ctx, op) {
  const fault = faults.get(op);
  if (!fault || fault.left === 0) return false;
  fault.left--;
  if (fault.how === 'drop') {
    ctx.respond = false;
    ctx.req.socket.destroy();
    return true;
  }
  // Read the body first, so the client sees the reply and not a reset.
  await new Promise(resolve => {
    ctx.req.on('end', resolve).on('error', resolve).resume();
  });
  if (fault.how === 'cut') {
    ctx.respond = false;
    ctx.res.writeHead(200, { 'Content-Length': '1000', 'Content-Type': 'application/octet-stream' });
    ctx.res.write('cut short', () => ctx.req.socket.destroy());
    return true;
  }
  const [status, code] = fault.how.split(' ');
  errorReply(ctx, Number(status), code, faultMessages[code] || 'a fault the test asked for');
  return true;
}

// UploadPartCopy: the part's bytes come from the source object, or the
// range of it x-amz-copy-source-range names.
async function uploadPartCopy(ctx, key, copySource) {
  const id = String(ctx.query.uploadId);
  const partNumber = Number(ctx.query.partNumber);
  if (!Number.isInteger(partNumber) || partNumber < 1 || partNumber > 10000) {
    return errorReply(ctx, 400, 'InvalidArgument', 'Part number must be an integer between 1 and 10000, inclusive');
  }
  const dir = path.join(uploadsDir, id);
  let uploadKey;
  try {
    uploadKey = /^[0-9a-f]+$/.test(id) ? fs.readFileSync(path.join(dir, 'key'), 'utf8') : null;
  } catch {
    uploadKey = null;
  }
  if (uploadKey !== key) return errorReply(ctx, 404, 'NoSuchUpload', 'the upload does not exist');

  const source = copySource.replace(/^\//, '').replace(/\?versionId=.*$/, '');
  const slash = source.indexOf('/');
  const srcBucket = slash < 0 ? source : source.slice(0, slash);
  const srcKey = slash < 0 ? '' : source.slice(slash + 1);
  if (srcBucket !== bucket) return errorReply(ctx, 404, 'NoSuchBucket', 'The specified bucket does not exist');
  if (!srcKey || !(await server.store.existsObject(bucket, srcKey))) {
    return errorReply(ctx, 404, 'NoSuchKey', 'The specified key does not exist.');
  }
  const meta = await server.store.getMetadata(bucket, srcKey);
  const size = Number(meta['content-length']);
  const ifMatch = ctx.headers['x-amz-copy-source-if-match'];
  if (ifMatch !== undefined && ifMatch.replace(/"/g, '') !== meta.etag.replace(/"/g, '')) {
    return errorReply(ctx, 412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
  }
  let range = {};
  const rangeHeader = ctx.headers['x-amz-copy-source-range'];
  if (rangeHeader !== undefined) {
    const m = /^bytes=(\d+)-(\d+)$/.exec(rangeHeader);
    const first = m ? Number(m[1]) : NaN;
    const last = m ? Number(m[2]) : NaN;
    if (!m) {
      return errorReply(ctx, 400, 'InvalidArgument', 'The x-amz-copy-source-range value must be of the form bytes=first-last');
    }
    if (first > last || last >= size) {
      return errorReply(ctx, 400, 'InvalidArgument', `Range specified is not valid for source object of size: ${size}`);
    }
    range = { start: first, end: last };
  }
  const bytes = fs.createReadStream(server.store.getResourcePath(bucket, srcKey, 'object'), range);
  const { md5 } = await server.store.putPart(bucket, id, partNumber, bytes);
  return reply(
    ctx,
    200,
    `<CopyPartResult><LastModified>${new Date().toISOString()}</LastModified>` +
      `<ETag>${xmlEscape(JSON.stringify(md5))}</ETag></CopyPartResult>`,
  );
}

// ListMultipartUploads, a page of max-uploads at a time.
function listUploads(ctx) {
  const prefix = String(ctx.query.prefix || '');
  const keyMarker = String(ctx.query['key-marker'] || '');
  const idMarker = String(ctx.query['upload-id-marker'] || '');
  const max = ctx.query['max-uploads'] === undefined ? 1000 : Number(ctx.query['max-uploads']);
  if (!Number.isInteger(max) || max < 0) {
    return errorReply(ctx, 400, 'InvalidArgument', 'max-uploads must be a non-negative integer');
  }
  // After key-marker alone: the keys past it; with upload-id-marker also
  // the uploads of key-marker itself past that id.
  const after = openUploads()
    .filter(u => u.key.startsWith(prefix))
    .filter(u => {
      const order = byteOrder(u.key, keyMarker);
      return keyMarker === '' || order > 0 || (order === 0 && idMarker !== '' && byteOrder(u.id, idMarker) > 0);
    });
  const page = after.slice(0, Math.min(max, 1000));
  const truncated = after.length > page.length;
  const last = page[page.length - 1];
  const next = truncated && last
    ? `<NextKeyMarker>${xmlEscape(last.key)}</NextKeyMarker><NextUploadIdMarker>${last.id}</NextUploadIdMarker>`
    : '';
  const uploads = page.map(
    u => `<Upload><Key>${xmlEscape(u.key)}</Key><UploadId>${u.id}</UploadId>` +
      `<Initiated>${u.initiated.toISOString()}</Initiated></Upload>`,
  );
  return reply(
    ctx,
    200,
    `<ListMultipartUploadsResult><Bucket>${bucket}</Bucket><KeyMarker>${xmlEscape(keyMarker)}</KeyMarker>` +
      `<UploadIdMarker>${xmlEscape(idMarker)}</UploadIdMarker>${next}<Prefix>${xmlEscape(prefix)}</Prefix>` +
      `<MaxUploads>${max}</MaxUploads><IsTruncated>${truncated}</IsTruncated>${uploads.join('')}` +
      '</ListMultipartUploadsResult>',
  );
}

async function protocolGaps(ctx, next) {
  if (ctx.path === '/_kivo/fail' && ctx.method === 'PUT') return armFault(ctx);

  const code = checkSignature(ctx.req);
  if (code) return errorReply(ctx, 403, code, 'the request signature does not match');

  const t = target(ctx);
  if (!t) return errorReply(ctx, 400, 'InvalidURI', 'Couldn\'t parse the specified URI.');
  if (await injectFault(ctx, operation(ctx, t.key))) return;

  const source = ctx.req.headers['x-amz-copy-source'];
  let copySource;
  if (source !== undefined) {
    try {
      copySource = decodeURIComponent(source);
    } catch {
      return errorReply(ctx, 400, 'InvalidArgument', 'malformed x-amz-copy-source');
    }
    ctx.req.headers['x-amz-copy-source'] = encodeURI(copySource);
  }

  if (t.bucket !== bucket) return next();
  const q = ctx.query;
  if (t.key !== '' && ctx.method === 'DELETE' && 'uploadId' in q) {
    const id = String(q.uploadId);
    if (!/^[0-9a-f]+$/.test(id) || !fs.existsSync(path.join(uploadsDir, id))) {
      return errorReply(ctx, 404, 'NoSuchUpload', 'the upload does not exist');
    }
    fs.rmSync(path.join(uploadsDir, id), { recursive: true, force: true });
    return reply(ctx, 204);
  }
  if (t.key === '' && ctx.method === 'GET' && 'uploads' in q) return listUploads(ctx);
  if (t.key !== '' && ctx.method === 'PUT' && 'uploadId' in q && copySource !== undefined) {
    return uploadPartCopy(ctx, t.key, copySource);
  }
  const ifMatch = ctx.headers['if-match'];
  if (t.key !== '' && (ctx.method === 'GET' || ctx.method === 'HEAD') && ifMatch !== undefined &&
      (await server.store.existsObject(bucket, t.key))) {
    const meta = await server.store.getMetadata(bucket, t.key);
    if (ifMatch.replace(/"/g, '') !== meta.etag.replace(/"/g, '')) {
      return errorReply(ctx, 412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold');
    }
  }
  return next();
}

const server = new S3rver({
  address: '127.0.0.1',
  port: Number(port),
  directory: dir,
  silent: true,
  vhostBuckets: false,
  // <bucket>.s3.localhost names the bucket in the host (virtual-host style).
  serviceEndpoint: 'localhost',
  configureBuckets: [{ name: bucket }],
});
server.middleware.unshift(protocolGaps);
server.run(err => {
  if (err) {
    process.stderr.write(`s3rver: ${err.message}\n`);
    process.exit(1);
  }
  process.stdout.write('ready\n');
});

process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
