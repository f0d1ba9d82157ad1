// Starts s3rver (the npm package, pinned in package-lock.json) on loopback
// for the S3 client's tests, with one bucket and one key pair:
//
//   node s3_server.cjs <port> <data dir> <bucket> <access key id> <secret>
//
// s3rver 3.7 speaks the S3 REST protocol and stores objects on disk, but it
// checks only that a Signature Version 4 request names a known key, and it
// lacks AbortMultipartUpload and ListMultipartUploads. This launcher fills
// exactly those gaps in front of it, following the S3 API reference, so the
// tests can hold the client to what any compatible store does:
//  - every SigV4-signed request is verified (canonical request, string to
//    sign and HMAC chain as AWS specifies them); a mismatch is refused with
//    403 SignatureDoesNotMatch;
//  - DELETE /<bucket>/<key>?uploadId=<id> aborts an upload (204, or 404
//    NoSuchUpload);
//  - GET /<bucket>?uploads lists the uploads neither completed nor aborted;
//  - x-amz-copy-source is URL-decoded whole, as S3 does (s3rver's decodeURI
//    leaves "%2B", "%3F" and the like encoded).
// s3rver also reads "Range: bytes=0-0" as the whole object; the tests do not
// ask for that range (the client refuses a reply whose Content-Range is not
// the one it asked for).
// The two operations it adds are served path-style only; the rest also
// virtual-host style, on <bucket>.s3.localhost. The process ends when its standard
// input closes, so it never outlives the test that started it. It writes
// "ready" on its standard output once it accepts requests.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');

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

function openUploads() {
  let ids;
  try {
    ids = fs.readdirSync(uploadsDir);
  } catch {
    return [];
  }
  return ids.map(id => ({ id, key: fs.readFileSync(path.join(uploadsDir, id, 'key'), 'utf8') }));
}

async function protocolGaps(ctx, next) {
  const code = checkSignature(ctx.req);
  if (code) return errorReply(ctx, 403, code, 'the request signature does not match');

  const source = ctx.req.headers['x-amz-copy-source'];
  if (source !== undefined) {
    try {
      ctx.req.headers['x-amz-copy-source'] = encodeURI(decodeURIComponent(source));
    } catch {
      return errorReply(ctx, 400, 'InvalidArgument', 'malformed x-amz-copy-source');
    }
  }

  const segments = ctx.path.split('/');
  const inBucket = segments[1] === bucket;
  if (inBucket && ctx.method === 'DELETE' && segments.length > 2 && 'uploadId' in ctx.query) {
    const id = String(ctx.query.uploadId);
    if (!/^[0-9a-f]+$/.test(id) || !fs.existsSync(path.join(uploadsDir, id))) {
      return errorReply(ctx, 404, 'NoSuchUpload', 'the upload does not exist');
    }
    fs.rmSync(path.join(uploadsDir, id), { recursive: true, force: true });
    return reply(ctx, 204);
  }
  if (inBucket && ctx.method === 'GET' && segments.length === 2 && 'uploads' in ctx.query) {
    const prefix = String(ctx.query.prefix || '');
    const uploads = openUploads()
      .filter(u => u.key.startsWith(prefix))
      .map(u => `<Upload><Key>${xmlEscape(u.key)}</Key><UploadId>${u.id}</UploadId></Upload>`);
    return reply(
      ctx,
      200,
      `<ListMultipartUploadsResult><Bucket>${bucket}</Bucket><IsTruncated>false</IsTruncated>` +
        `${uploads.join('')}</ListMultipartUploadsResult>`,
    );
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
