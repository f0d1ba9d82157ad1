// A small client for an S3-compatible object store (any store that speaks
// the S3 REST protocol with Signature Version 4): put, get, head, copy,
// delete and list of the objects under one bucket and key prefix.
//
// Rules that always hold:
//  1. Bytes are streamed: a put holds at most one part (Settings::part_size)
//     in memory, a get hands the body to the caller's sink as it arrives.
//  2. A put or a copy either leaves the whole object or nothing: a stream
//     longer than one part, or a source over the copy threshold, goes as a
//     multipart upload, and every failure after the upload was created
//     aborts it, so no half-written object and no parts stay behind (an
//     abort that fails itself is left to the store's own expiry of
//     incomplete uploads, and to AbortUpload by a sweep).
//  3. Every key a caller passes is relative to Settings::prefix; every key
//     the client gives back is too.
//  4. Errors say "s3 <operation> <key>: <what>", where <what> is the HTTP
//     status and the S3 error code from the reply ("404 NoSuchKey"), or
//     libcurl's words when no reply came. The secret, the signature and the
//     Authorization header never appear in an error.
//  5. A missing object or bucket gives ErrorKind::kNotFound, like a missing
//     file in the local store.
//  6. A request that failed in a way that may pass is sent again, up to
//     Settings::retries more times, after a pause that starts at
//     retry_backoff_ms and doubles each time (with jitter, so clients
//     throttled together do not come back together). Such a failure is a
//     500, 502, 503 or 504 reply (S3's SlowDown comes as a 503), any other
//     5xx that says SlowDown, a connection refused or closed before the
//     reply was whole, and, where S3 may put an error in the body of a 200
//     (a copy, a part copy, a complete), an InternalError, SlowDown or
//     ServiceUnavailable there. Every request is one that may be repeated:
//     a get, head, list, delete or abort by its nature, a put or a part
//     because its bytes are still held in memory, a copy or a complete
//     because sending it again makes the same object. Exceptions:
//      - a get is sent again only while no byte of it reached the sink;
//      - creating a multipart upload is sent again only on a 503 or a
//        refused connection, when the store cannot have made the upload (an
//        upload made by an attempt whose reply was lost would be left to
//        the sweep, rule 2).
//     Never sent again: a 4xx, a timeout (the call already waited out the
//     whole window; another one would multiply how long a caller hangs on
//     a dead store), an error of the sink or of the reader. When every
//     attempt failed, the error is that of the last one, as rule 4 says.
//
// Concurrency: a Client is constant after construction; every call uses a
// libcurl handle of its own, so any number of calls may run on any threads
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/io.h"

namespace kivo::s3 {

// S3 refuses a part under 5 MiB unless it is the last one.
inline constexpr size_t kMinPartSize = size_t{5} << 20;
inline constexpr size_t kDefaultPartSize = size_t{8} << 20;
// The largest source S3 copies in one CopyObject.
inline constexpr int64_t kMaxCopyObjectSize = int64_t{5} << 30;
inline constexpr int64_t kDefaultCopyPartSize = int64_t{512} << 20;
// S3 numbers the parts of an upload from 1 to 10000.
inline constexpr int64_t kMaxParts = 10000;

struct Settings {
  // "http://host:port" or "https://host", with no path; the bucket goes into
  // the path (path_style) or in front of the host name.
  std::string endpoint;
  std::string region = "us-east-1";
  std::string bucket;
  // Put in front of every key: "" or a string ending in '/'.
  std::string prefix;
  std::string access_key_id;
  std::string secret;
  // Path-style ("endpoint/bucket/key") or virtual-host ("bucket.endpoint/key")
  // addressing. Stores other than AWS's usually want path-style.
  bool path_style = true;

  // The size of every part of a multipart upload but the last, and the
  // largest object that goes up in one PUT. Real stores refuse less than
  // kMinPartSize; tests against a lenient store may set less.
  size_t part_size = kDefaultPartSize;
  // Entries asked for per List or ListUploads request (S3 gives at most
  // 1000).
  int list_page_size = 1000;
  // A source of up to copy_threshold bytes is copied in one CopyObject
  // (which S3 allows up to 5 GiB); a larger one as a multipart upload of
  // copy_part_size ranges. Tests set both small to copy small objects in
  // parts.
  int64_t copy_threshold = kMaxCopyObjectSize;
  int64_t copy_part_size = kDefaultCopyPartSize;
  // Rule 6: how many times a failed request is sent again, and the first
  // pause before that (tests set it short).
  int retries = 3;
  long retry_backoff_ms = 100;
  // A store that does not accept a connection within connect_timeout_s, or
  // moves fewer than low_speed_bytes per second for low_speed_time_s, fails
  // the call instead of hanging it.
  long connect_timeout_s = 10;
  long low_speed_bytes = 1;
  long low_speed_time_s = 30;
};

// The values the settings come from, as the process environment gives them
// (KIVO_STORE_URL, KIVO_S3_ENDPOINT, KIVO_S3_REGION, AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY); an unset variable is empty.
struct SettingsSource {
  std::string_view store_url;  // "s3://bucket" or "s3://bucket/prefix"
  std::string_view endpoint;
  std::string_view region;
  std::string_view access_key_id;
  std::string_view secret;
};

// Builds Settings from source: the bucket and the prefix from store_url
// (the prefix gets a trailing '/'; leading and doubled slashes are dropped),
// region "us-east-1" when none is given. With an endpoint, addressing is
// path-style; without one, the endpoint is AWS's regional one
// ("https://s3.<region>.amazonaws.com") with virtual-host addressing.
// Errors (none names the secret): "store url: ..." for a URL that is not
// "s3://" with a valid bucket name (3 to 63 of a-z, 0-9, '.', '-', starting
// and ending with a letter or digit), "s3 endpoint: ..." for one that is
// not http(s) or carries a path, "s3 credentials: ..." when the key id or
// the secret is missing.
Result<Settings> ParseSettings(const SettingsSource& source);

// A key as it goes into a request path: every byte but A-Z a-z 0-9 - . _ ~
// and '/' percent-encoded (upper-case hex), so "a b/é+" gives
// "a%20b/%C3%A9%2B".
std::string EncodeKey(std::string_view key);

// The URL of the object key (relative to the prefix) as requests use it:
// "<endpoint>/<bucket>/<EncodeKey(prefix + key)>" path-style, and
// "<scheme>://<bucket>.<host>/<EncodeKey(prefix + key)>" virtual-host style.
std::string ObjectUrl(const Settings& settings, std::string_view key);

// What Head gives.
struct ObjectInfo {
  int64_t size = 0;
  std::string etag;           // as the store gives it, quotes included
  std::string last_modified;  // the HTTP date, as the store gives it
  std::string content_type;
};

// The time of an ISO 8601 date and time as S3 writes them in its XML
// replies ("2024-05-01T12:34:56.000Z"): date, "T", time of day, optional
// fraction of a second (dropped), then "Z" or an offset "+hh:mm" / "-hh:mm".
// nullopt for anything else, a time without a zone or a date that does not
// exist ("2023-02-29") included, so that a caller never mistakes a time it
// could not read for some real one.
std::optional<std::time_t> ParseIsoTime(std::string_view text);

// An entry of List.
struct ListEntry {
  std::string key;  // relative to the prefix
  int64_t size = 0;
  std::string etag;
  // When the object was last written (its LastModified); nullopt when the
  // store gave none that ParseIsoTime reads.
  std::optional<std::time_t> last_modified;
};

// A multipart upload that was created and neither completed nor aborted.
struct PendingUpload {
  std::string key;  // relative to the prefix
  std::string upload_id;
  // When the upload was created (its Initiated); nullopt when the store
  // gave none that ParseIsoTime reads.
  std::optional<std::time_t> initiated;
};

// Receives a body piece by piece; an error stops the transfer and is what
// the call gives back (wrapped, with its kind).
using Sink = std::function<Status(std::string_view)>;

// A byte range of an object: length bytes from first on, or from first to
// the end when length is empty.
struct ByteRange {
  int64_t first = 0;
  std::optional<int64_t> length;
};

class Client {
 public:
  // The settings are taken as they are (ParseSettings checks them), but a
  // part_size or copy_part_size under 1 byte is raised to 1,
  // list_page_size is kept within 1 to 1000, retries within 0 to 10, and
  // copy_threshold and retry_backoff_ms at 0 or more.
  explicit Client(Settings settings);

  const Settings& settings() const { return settings_; }

  // Streams r into the object key and gives the byte count. content_type is
  // stored with the object when not empty. A stream that ends within
  // part_size bytes goes up in one PUT; a longer one as a multipart upload
  // of part_size parts, aborted on any failure (rule 2). An existing object
  // is replaced only when the put succeeds. Errors: "s3 put <key>: ..."
  // (an error of r keeps its kind, so a body over its limit stays
  // kTooLarge).
  Result<int64_t> Put(std::string_view key, Reader& r, std::string_view content_type = {}) const;

  // Streams the object, or the range of it, to sink. A range that starts at
  // or past the end fails with "416 InvalidRange"; one that runs past the
  // end gives the bytes up to the end. A reply that is not a 206 with the
  // Content-Range asked for fails before any byte reaches sink ("store did
  // not give the range asked for"). Errors: "s3 get <key>: ..."; a missing
  // object is kNotFound; a sink error keeps its kind.
  // With if_match, only the object of that ETag is read: one that has been
  // replaced fails with "412 PreconditionFailed" before any byte reaches
  // sink, so a file read in several ranges never mixes two objects' bytes.
  Status Get(std::string_view key, const Sink& sink, std::optional<ByteRange> range = std::nullopt,
             std::string_view if_match = {}) const;

  // The object's size, ETag, Last-Modified and Content-Type. Errors:
  // "s3 head <key>: ..."; a missing object is kNotFound.
  Result<ObjectInfo> Head(std::string_view key) const;

  // Copies from into to inside the store; the bytes do not pass through
  // this process. A Head of from gives its size: a source of up to
  // copy_threshold bytes is copied in one CopyObject, a larger one as a
  // multipart upload whose parts copy consecutive ranges of the source
  // (UploadPartCopy), aborted on any failure (rule 2). A range is
  // copy_part_size bytes, or a kMaxParts-th of the source when that is
  // more, as S3 takes no more parts. Every part copy names the
  // ETag the Head saw, so a source replaced during the copy fails it
  // ("412 PreconditionFailed") instead of mixing two versions. Either way
  // the copy keeps the source's Content-Type, and an existing to is
  // replaced only when the copy succeeds. Errors: "s3 copy <from> to <to>:
  // ..." ("...: part <n>: ..." and "...: complete: ..." within a multipart
  // copy); a missing source is kNotFound.
  Status Copy(std::string_view from, std::string_view to) const;

  // Removes the object; a missing object is no error, a missing bucket is
  // ("404 NoSuchBucket"). Error: "s3 delete <key>: ...".
  Status Delete(std::string_view key) const;

  // Calls each with every object whose key starts with prefix, in the
  // store's (byte) order, a page of list_page_size at a time, so a listing
  // of any size holds one page in memory. An error from each stops the
  // listing and is given back. Errors: "s3 list <prefix>: ...".
  Status List(std::string_view prefix, const std::function<Status(const ListEntry&)>& each) const;

  // Calls each with every multipart upload under prefix that was neither
  // completed nor aborted, in the store's order (by key, then by upload),
  // a page of list_page_size at a time, so it holds one page in memory
  // however many there are. each may abort the upload it is given (a
  // sweep does); the listing goes on from where the page ended. An error
  // from each stops the listing and is given back. Errors: "s3 list
  // uploads <prefix>: ...".
  Status ListUploads(std::string_view prefix,
                     const std::function<Status(const PendingUpload&)>& each) const;

  // Aborts a multipart upload and drops its parts; an upload that is
  // already gone is no error. Error: "s3 abort upload <key>: ...".
  Status AbortUpload(std::string_view key, std::string_view upload_id) const;

 private:
  Settings settings_;
};

}  // namespace kivo::s3
