#include "storage/s3_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace kivo::s3 {

namespace {

// An error reply is read only for its Code; anything past this is dropped.
constexpr size_t kMaxReplyBody = 1 << 20;

std::once_flag g_curl_once;

// ---- text helpers ----------------------------------------------------------

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// RFC 3986 percent-encoding as SigV4 wants it; keep_slash for paths.
std::string Encode(std::string_view s, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c) || (keep_slash && c == '/')) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A query string whose parameters are already in SigV4's canonical order
// (sorted by name) and encoding, so that it signs the same whichever way a
// libcurl version canonicalises it. A parameter with an empty value is
// written "name=", which is its canonical form.
std::string Query(std::vector<std::pair<std::string_view, std::string_view>> params) {
  std::sort(params.begin(), params.end());
  std::string q;
  for (const auto& [name, value] : params) {
    if (!q.empty()) q += '&';
    q += Encode(name, false);
    q += '=';
    q += Encode(value, false);
  }
  return q;
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Resolves the five predefined entities and character references.
std::string XmlUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t end = s.find(';', i);
    if (end == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    std::string_view ent = s.substr(i + 1, end - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string digits(ent.substr(hex ? 2 : 1));
      AppendUtf8(out, std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
    } else {
      out += s.substr(i, end - i + 1);
    }
    i = end + 1;
  }
  return out;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Calls each with the raw inner text of every <tag>...</tag> in xml, in
// order. S3's replies put no attributes on the elements read here.
template <typename F>
void ForEachElement(std::string_view xml, std::string_view tag, F&& each) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  size_t pos = 0;
  while ((pos = xml.find(open, pos)) != std::string_view::npos) {
    size_t start = pos + open.size();
    size_t end = xml.find(close, start);
    if (end == std::string_view::npos) return;
    each(xml.substr(start, end - start));
    pos = end + close.size();
  }
}

// The unescaped text of the first <tag>, or "" when there is none.
std::string XmlText(std::string_view xml, std::string_view tag) {
  std::string text;
  bool found = false;
  ForEachElement(xml, tag, [&](std::string_view inner) {
    if (!found) text = XmlUnescape(inner);
    found = true;
  });
  return text;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// ---- one request -----------------------------------------------------------

struct Reply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;  // the body when no sink took it, at most kMaxReplyBody

  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
  bool Ok() const { return status >= 200 && status < 300; }
};

// When a failed attempt of a call is sent again (rule 6 of the header).
enum class Repeat {
  kOnAnyTransientFailure,
  kOnlyWhenNotActedOn,  // a 503 or a refused connection: creating an upload
};

struct Call {
  Call(const char* m, std::string k, std::string q = {})
      : method(m), key(std::move(k)), query(std::move(q)) {}

  const char* method;
  std::string key;    // the whole object key, prefix included; empty for the bucket
  std::string query;  // from Query(), or empty
  std::vector<std::string> headers;
  std::string_view body;           // sent with PUT and POST; held by the caller across attempts
  const Sink* sink = nullptr;      // takes a 2xx body
  std::optional<ByteRange> range;  // asked for: only a 206 of that range is taken
  Repeat repeat = Repeat::kOnAnyTransientFailure;
  bool error_in_200 = false;  // a copy or a complete: a 200 may carry an Error
};

struct Transfer {
  CURL* curl = nullptr;
  const Call* call = nullptr;
  Reply* reply = nullptr;
  std::optional<Error> stopped;  // why a callback ended the transfer
  size_t sent = 0;
  bool range_checked = false;
  bool delivered = false;  // a byte reached the sink
};

// Whether "bytes <first>-<last>/<size>" is the range that was asked for: a
// store that ignores the range or reads it differently must not pass other
// bytes off as the ones requested.
bool RangeMatches(std::string_view content_range, const ByteRange& want) {
  int64_t first = -1, last = -1, size = -1;
  std::string text(content_range);
  if (std::sscanf(text.c_str(), "bytes %ld-%ld/%ld", &first, &last, &size) != 3) return false;
  int64_t want_last = size - 1;
  if (want.length) want_last = std::min(want_last, want.first + *want.length - 1);
  return first == want.first && last == want_last;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->reply->headers.clear();  // an interim reply (100 Continue) came first
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->reply->headers.emplace_back(Lower(Trim(line.substr(0, colon))),
                                   std::string(Trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->call->sink != nullptr && status >= 200 && status < 300) {
    if (t->call->range && !t->range_checked) {
      std::string got = t->reply->Header("content-range");
      if (status != 206 || !RangeMatches(got, *t->call->range)) {
        t->stopped = Error("store did not give the range asked for (" + std::to_string(status) +
                           " " + got + ")");
        return 0;
      }
      t->range_checked = true;
    }
    t->delivered = true;
    if (Status st = (*t->call->sink)(std::string_view(data, len)); !st) {
      t->stopped = std::move(st.error());
      return 0;
    }
    return len;
  }
  std::string& body = t->reply->body;
  body.append(data, std::min(len, kMaxReplyBody - body.size()));
  return len;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view rest = t->call->body.substr(t->sent);
  size_t k = std::min(rest.size(), size * n);
  std::memcpy(buf, rest.data(), k);
  t->sent += k;
  return k;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string Url(const Settings& s, std::string_view key, std::string_view query) {
  std::string url;
  if (s.path_style) {
    url = s.endpoint + "/" + s.bucket;
    if (!key.empty()) url += "/" + EncodeKey(key);
  } else {
    size_t scheme_end = s.endpoint.find("://");
    size_t host = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    url = s.endpoint.substr(0, host) + s.bucket + "." + s.endpoint.substr(host) + "/" +
          EncodeKey(key);
  }
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

// How an attempt that gave no reply failed, for the decision to send the
// call again.
enum class NoReply {
  kRefused,  // the store was never reached: nothing of the call was done
  kDropped,  // the connection broke before the reply was whole
  kFinal,    // a timeout, a callback's error, anything else
};

// Sends call once and gives the reply, whatever its status. Fails only when
// no reply came (libcurl's words, which name neither the credentials nor
// the signature) or a callback stopped the transfer (its error); how tells
// which.
Result<Reply> Perform(const Settings& s, const Call& call, NoReply& how) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("cannot start a transfer");
  CURL* h = curl.get();

  Reply reply;
  Transfer t{h, &call, &reply, std::nullopt, 0};
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string url = Url(s, call.key, call.query);
  std::string sigv4 = "aws:amz:" + s.region + ":s3";

  curl_slist* raw = nullptr;
  // libcurl signs this header instead of hashing the body, which a
  // streamed body does not allow; S3 accepts it over http and https.
  raw = curl_slist_append(raw, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  raw = curl_slist_append(raw, "Expect:");
  for (const auto& hdr : call.headers) raw = curl_slist_append(raw, hdr.c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A key such as "a/../b" names its own object; libcurl must not fold it.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, s.access_key_id.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, s.secret.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, s.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, s.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  std::string_view method = call.method;
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(call.body.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method);
  }

  CURLcode rc = curl_easy_perform(h);
  how = NoReply::kFinal;
  if (t.stopped) return Fail(std::move(*t.stopped));
  if (rc != CURLE_OK) {
    if (rc == CURLE_COULDNT_CONNECT) {
      how = NoReply::kRefused;
    } else if (!t.delivered && (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
                                rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE)) {
      how = NoReply::kDropped;
    }
    return Fail(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// CopyObject, UploadPartCopy and CompleteMultipartUpload can fail after
// their 200 went out: the error then comes as the body.
bool BodyIsError(const Reply& r) {
  return r.body.find("<Error>") != std::string::npos;
}

// Whether a reply says the store could not serve the call just now.
bool Transient(const Call& call, const Reply& r) {
  if (call.repeat == Repeat::kOnlyWhenNotActedOn) return r.status == 503;
  if (r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504) return true;
  if (r.status >= 500 && r.status < 600) return XmlText(r.body, "Code") == "SlowDown";
  if (call.error_in_200 && r.Ok() && BodyIsError(r)) {
    std::string code = XmlText(r.body, "Code");
    return code == "InternalError" || code == "SlowDown" || code == "ServiceUnavailable";
  }
  return false;
}

// A pause between a half and the whole of base_ms, drawn anew each time.
void Backoff(long base_ms) {
  if (base_ms <= 0) return;
  thread_local std::minstd_rand rng{std::random_device{}()};
  long half = base_ms / 2;
  long ms = base_ms - half + std::uniform_int_distribution<long>(0, half)(rng);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Perform, sent again as rule 6 says; gives the last attempt's outcome.
Result<Reply> Send(const Settings& s, const Call& call) {
  long pause_ms = s.retry_backoff_ms;
  for (int attempt = 0;; ++attempt) {
    NoReply how = NoReply::kFinal;
    Result<Reply> reply = Perform(s, call, how);
    bool again = reply
                     ? Transient(call, *reply)
                     : how == NoReply::kRefused || (how == NoReply::kDropped &&
                                                    call.repeat == Repeat::kOnAnyTransientFailure);
    if (!again || attempt >= s.retries) return reply;
    Backoff(pause_ms);
    pause_ms *= 2;
  }
}

// "<status> <S3 error code>" with kNotFound for 404, under context.
Error ReplyError(std::string_view context, const Reply& r) {
  std::string what = std::to_string(r.status);
  if (std::string code = XmlText(r.body, "Code"); !code.empty()) what += " " + code;
  return Error(std::string(context) + ": " + what,
               r.status == 404 ? ErrorKind::kNotFound : ErrorKind::kOther);
}

// Reads from r into buf after its first have bytes until have reaches want
// or the stream ends. buf grows (doubling) only as bytes arrive, so a small
// object costs a small buffer, and never past want.
Status Fill(Reader& r, std::string& buf, size_t& have, size_t want) {
  constexpr size_t kFirstBuffer = 64 * 1024;
  while (have < want) {
    if (buf.size() == have) buf.resize(std::min(want, std::max(buf.size() * 2, kFirstBuffer)));
    Result<size_t> n = r.Read(buf.data() + have, buf.size() - have);
    if (!n) return Fail(std::move(n.error()));
    if (*n == 0) break;
    have += *n;
  }
  return {};
}

// A 404 that says the key or the upload is gone, not the bucket.
bool GoneAlready(const Reply& r) {
  return r.status == 404 && XmlText(r.body, "Code") != "NoSuchBucket";
}

// CreateMultipartUpload for the whole key full; gives the upload id.
Result<std::string> CreateUpload(const Settings& s, const std::string& full,
                                 std::string_view content_type, const std::string& context) {
  Call create("POST", full, Query({{"uploads", ""}}));
  create.repeat = Repeat::kOnlyWhenNotActedOn;
  if (!content_type.empty()) create.headers.push_back("Content-Type: " + std::string(content_type));
  Result<Reply> created = Send(s, create);
  if (!created) return Fail(std::move(created.error()).Wrap(context));
  if (!created->Ok()) return Fail(ReplyError(context, *created));
  std::string upload_id = XmlText(created->body, "UploadId");
  if (upload_id.empty()) return Fail(context + ": no upload id in reply");
  return upload_id;
}

// The <Part> of a CompleteMultipartUpload body.
std::string PartXml(std::string_view number, std::string_view etag) {
  return "<Part><PartNumber>" + std::string(number) + "</PartNumber><ETag>" + XmlEscape(etag) +
         "</ETag></Part>";
}

Status CompleteUpload(const Settings& s, const std::string& full, const std::string& upload_id,
                      std::string_view parts_xml, const std::string& context) {
  std::string xml = "<CompleteMultipartUpload>" + std::string(parts_xml) +
                    "</CompleteMultipartUpload>";
  Call complete("POST", full, Query({{"uploadId", upload_id}}));
  complete.headers.push_back("Content-Type: application/xml");
  complete.body = xml;
  complete.error_in_200 = true;
  Result<Reply> done = Send(s, complete);
  if (!done) return Fail(std::move(done.error()).Wrap(context + ": complete"));
  if (!done->Ok() || BodyIsError(*done)) return Fail(ReplyError(context + ": complete", *done));
  return {};
}

// AbortMultipartUpload; an upload that is gone already is no error.
Status AbortMultipart(const Settings& s, const std::string& full, std::string_view upload_id,
                      const std::string& context) {
  Result<Reply> reply = Send(s, Call("DELETE", full, Query({{"uploadId", upload_id}})));
  if (!reply) return Fail(std::move(reply.error()).Wrap(context));
  if (!reply->Ok() && !GoneAlready(*reply)) return Fail(ReplyError(context, *reply));
  return {};
}

// Gives e after aborting the upload, the end of every multipart operation
// that failed once the upload was created (rule 2). The abort's own error
// is dropped on purpose: the first failure is what the caller needs, and
// ListUploads lets a sweep find what is left.
std::unexpected<Error> AbortWith(const Settings& s, const std::string& full,
                                 const std::string& upload_id, Error e) {
  (void)AbortMultipart(s, full, upload_id, "abort");
  return Fail(std::move(e));
}

bool ValidBucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(b.front()) || !alnum(b.back())) return false;
  return std::all_of(b.begin(), b.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

}  // namespace

std::optional<std::time_t> ParseIsoTime(std::string_view text) {
  size_t at = 0;
  // Reads exactly n digits at at; -1 when they are not there.
  auto number = [&](size_t n) -> int {
    int v = 0;
    for (size_t i = 0; i < n; ++i, ++at) {
      if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return -1;
      v = v * 10 + (text[at] - '0');
    }
    return v;
  };
  auto separator = [&](std::string_view any) {
    if (at >= text.size() || any.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };
  std::tm tm{};
  const int year = number(4);
  if (year < 0 || !separator("-")) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = number(2) - 1;
  if (!separator("-")) return std::nullopt;
  tm.tm_mday = number(2);
  if (!separator("Tt")) return std::nullopt;
  tm.tm_hour = number(2);
  if (!separator(":")) return std::nullopt;
  tm.tm_min = number(2);
  if (!separator(":")) return std::nullopt;
  tm.tm_sec = number(2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour < 0 ||
      tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  if (separator(".")) {
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == digits) return std::nullopt;
  }
  long offset_s = 0;
  if (!separator("Zz")) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const long sign = text[at++] == '-' ? -1 : 1;
    const int hours = number(2);
    if (!separator(":")) return std::nullopt;
    const int minutes = number(2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    offset_s = sign * (hours * 3600L + minutes * 60L);
  }
  if (at != text.size()) return std::nullopt;
  // A leap second reads as the second before it, which keeps it in its day.
  if (tm.tm_sec == 60) tm.tm_sec = 59;
  // timegm moves a day past the month's end into the next month; such a
  // date is refused by the round trip.
  const std::tm asked = tm;
  const std::time_t t = ::timegm(&tm);
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon || tm.tm_year != asked.tm_year) {
    return std::nullopt;
  }
  return t - offset_s;
}

std::string EncodeKey(std::string_view key) {
  return Encode(key, true);
}

std::string ObjectUrl(const Settings& settings, std::string_view key) {
  return Url(settings, settings.prefix + std::string(key), "");
}

Result<Settings> ParseSettings(const SettingsSource& src) {
  Settings s;
  constexpr std::string_view kScheme = "s3://";
  if (!src.store_url.starts_with(kScheme)) return Fail("store url: not s3://bucket/prefix");
  std::string_view rest = src.store_url.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view bucket = rest.substr(0, slash);
  if (!ValidBucket(bucket))
    return Fail("store url: invalid bucket name \"" + std::string(bucket) + "\"");
  s.bucket = bucket;
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    if (path.find_first_of("?#") != std::string_view::npos)
      return Fail("store url: query or fragment not allowed");
    size_t i = 0;
    while (i < path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      if (j > i) s.prefix += std::string(path.substr(i, j - i)) + "/";
      i = j + 1;
    }
  }

  s.region = src.region.empty() ? "us-east-1" : std::string(src.region);
  if (src.endpoint.empty()) {
    s.endpoint = "https://s3." + s.region + ".amazonaws.com";
    s.path_style = false;
  } else {
    std::string_view e = src.endpoint;
    while (e.ends_with('/')) e.remove_suffix(1);
    size_t host = e.starts_with("http://") ? 7 : e.starts_with("https://") ? 8 : 0;
    if (host == 0) return Fail("s3 endpoint: not http:// or https://");
    if (e.size() == host) return Fail("s3 endpoint: no host");
    if (e.find_first_of("/?#@", host) != std::string_view::npos)
      return Fail("s3 endpoint: only scheme, host and port allowed");
    s.endpoint = e;
    s.path_style = true;
  }

  if (src.access_key_id.empty()) return Fail("s3 credentials: AWS_ACCESS_KEY_ID is not set");
  if (src.secret.empty()) return Fail("s3 credentials: AWS_SECRET_ACCESS_KEY is not set");
  s.access_key_id = src.access_key_id;
  s.secret = src.secret;
  return s;
}

Client::Client(Settings settings) : settings_(std::move(settings)) {
  settings_.part_size = std::max<size_t>(settings_.part_size, 1);
  settings_.copy_part_size = std::max<int64_t>(settings_.copy_part_size, 1);
  settings_.copy_threshold = std::max<int64_t>(settings_.copy_threshold, 0);
  settings_.list_page_size = std::clamp(settings_.list_page_size, 1, 1000);
  settings_.retries = std::clamp(settings_.retries, 0, 10);
  settings_.retry_backoff_ms = std::max(settings_.retry_backoff_ms, 0L);
}

Result<int64_t> Client::Put(std::string_view key, Reader& r, std::string_view content_type) const {
  std::string context = "s3 put " + std::string(key);
  if (key.empty()) return Fail(context + ": empty key");
  const std::string full = settings_.prefix + std::string(key);
  const size_t part = settings_.part_size;

  // One byte past the part tells a stream that ends exactly at a part's end
  // from a longer one, so no upload ever needs an empty last part.
  std::string buf;
  size_t held = 0;
  if (Status st = Fill(r, buf, held, part + 1); !st)
    return Fail(std::move(st.error()).Wrap(context));

  if (held <= part) {
    Call put("PUT", full);
    put.body = std::string_view(buf.data(), held);
    if (!content_type.empty()) put.headers.push_back("Content-Type: " + std::string(content_type));
    Result<Reply> reply = Send(settings_, put);
    if (!reply) return Fail(std::move(reply.error()).Wrap(context));
    if (!reply->Ok()) return Fail(ReplyError(context, *reply));
    return int64_t(held);
  }

  Result<std::string> upload_id = CreateUpload(settings_, full, content_type, context);
  if (!upload_id) return Fail(std::move(upload_id.error()));
  // Everything from here on ends in Complete or in an abort (rule 2).
  auto abort = [&](Error e) { return AbortWith(settings_, full, *upload_id, std::move(e)); };

  std::string parts_xml;
  int64_t total = 0;
  // Here buf holds a full part and the first byte of the next; the part
  // stays there until it is sent, so a failed attempt can be sent again.
  for (int number = 1;; ++number) {
    size_t len = std::min(held, part);
    std::string num = std::to_string(number);
    Call upload("PUT", full, Query({{"partNumber", num}, {"uploadId", *upload_id}}));
    upload.body = std::string_view(buf.data(), len);
    Result<Reply> sent = Send(settings_, upload);
    if (!sent) return abort(std::move(sent.error()).Wrap(context + ": part " + num));
    if (!sent->Ok()) return abort(ReplyError(context + ": part " + num, *sent));
    std::string etag = sent->Header("etag");
    if (etag.empty()) return abort(Error(context + ": part " + num + ": no etag in reply"));
    parts_xml += PartXml(num, etag);
    total += int64_t(len);
    if (held <= part) break;  // that was the last part

    buf[0] = buf[part];
    held = 1;
    if (Status st = Fill(r, buf, held, part + 1); !st)
      return abort(std::move(st.error()).Wrap(context));
  }

  if (Status st = CompleteUpload(settings_, full, *upload_id, parts_xml, context); !st)
    return abort(std::move(st.error()));
  return total;
}

Status Client::Get(std::string_view key, const Sink& sink, std::optional<ByteRange> range,
                   std::string_view if_match) const {
  std::string context = "s3 get " + std::string(key);
  if (key.empty()) return Fail(context + ": empty key");
  Call get("GET", settings_.prefix + std::string(key));
  get.sink = &sink;
  if (range) {
    if (range->first < 0 || (range->length && *range->length <= 0))
      return Fail(context + ": invalid range");
    std::string range_header = "Range: bytes=" + std::to_string(range->first) + "-";
    if (range->length) range_header += std::to_string(range->first + *range->length - 1);
    get.headers.push_back(std::move(range_header));
    get.range = range;
  }
  if (!if_match.empty()) get.headers.push_back("If-Match: " + std::string(if_match));
  Result<Reply> reply = Send(settings_, get);
  if (!reply) return Fail(std::move(reply.error()).Wrap(context));
  if (!reply->Ok()) return Fail(ReplyError(context, *reply));
  return {};
}

Result<ObjectInfo> Client::Head(std::string_view key) const {
  std::string context = "s3 head " + std::string(key);
  if (key.empty()) return Fail(context + ": empty key");
  Result<Reply> reply = Send(settings_, Call("HEAD", settings_.prefix + std::string(key)));
  if (!reply) return Fail(std::move(reply.error()).Wrap(context));
  if (!reply->Ok()) return Fail(ReplyError(context, *reply));
  ObjectInfo info;
  info.size = std::strtoll(reply->Header("content-length").c_str(), nullptr, 10);
  info.etag = reply->Header("etag");
  info.last_modified = reply->Header("last-modified");
  info.content_type = reply->Header("content-type");
  return info;
}

Status Client::Copy(std::string_view from, std::string_view to) const {
  std::string context = "s3 copy " + std::string(from) + " to " + std::string(to);
  if (from.empty() || to.empty()) return Fail(context + ": empty key");
  const std::string full_from = settings_.prefix + std::string(from);
  const std::string full_to = settings_.prefix + std::string(to);
  Result<Reply> head = Send(settings_, Call("HEAD", full_from));
  if (!head) return Fail(std::move(head.error()).Wrap(context));
  if (!head->Ok()) return Fail(ReplyError(context, *head));
  const int64_t size = std::strtoll(head->Header("content-length").c_str(), nullptr, 10);
  const std::string source = "x-amz-copy-source: /" + settings_.bucket + "/" + EncodeKey(full_from);

  if (size <= settings_.copy_threshold) {
    Call copy("PUT", full_to);
    copy.headers.push_back(source);
    copy.error_in_200 = true;
    Result<Reply> reply = Send(settings_, copy);
    if (!reply) return Fail(std::move(reply.error()).Wrap(context));
    if (!reply->Ok() || BodyIsError(*reply)) return Fail(ReplyError(context, *reply));
    return {};
  }

  // A multipart upload does not take the source's metadata the way
  // CopyObject does: the Content-Type goes with its creation.
  Result<std::string> upload_id = CreateUpload(settings_, full_to, head->Header("content-type"),
                                               context);
  if (!upload_id) return Fail(std::move(upload_id.error()));
  auto abort = [&](Error e) { return AbortWith(settings_, full_to, *upload_id, std::move(e)); };

  const int64_t part = std::max(settings_.copy_part_size, (size + kMaxParts - 1) / kMaxParts);
  const std::string etag = head->Header("etag");
  std::string parts_xml;
  int number = 1;
  for (int64_t first = 0; first < size; first += part, ++number) {
    int64_t last = std::min(size, first + part) - 1;
    std::string num = std::to_string(number);
    Call copy("PUT", full_to, Query({{"partNumber", num}, {"uploadId", *upload_id}}));
    copy.headers.push_back(source);
    copy.headers.push_back("x-amz-copy-source-range: bytes=" + std::to_string(first) + "-" +
                           std::to_string(last));
    if (!etag.empty()) copy.headers.push_back("x-amz-copy-source-if-match: " + etag);
    copy.error_in_200 = true;
    Result<Reply> sent = Send(settings_, copy);
    if (!sent) return abort(std::move(sent.error()).Wrap(context + ": part " + num));
    if (!sent->Ok() || BodyIsError(*sent))
      return abort(ReplyError(context + ": part " + num, *sent));
    std::string part_etag = XmlText(sent->body, "ETag");
    if (part_etag.empty()) return abort(Error(context + ": part " + num + ": no etag in reply"));
    parts_xml += PartXml(num, part_etag);
  }

  if (Status st = CompleteUpload(settings_, full_to, *upload_id, parts_xml, context); !st)
    return abort(std::move(st.error()));
  return {};
}

Status Client::Delete(std::string_view key) const {
  std::string context = "s3 delete " + std::string(key);
  if (key.empty()) return Fail(context + ": empty key");
  Result<Reply> reply = Send(settings_, Call("DELETE", settings_.prefix + std::string(key)));
  if (!reply) return Fail(std::move(reply.error()).Wrap(context));
  // S3 answers 204 for a missing key too; some stores say 404 NoSuchKey.
  if (!reply->Ok() && !GoneAlready(*reply)) return Fail(ReplyError(context, *reply));
  return {};
}

Status Client::List(std::string_view prefix,
                    const std::function<Status(const ListEntry&)>& each) const {
  std::string context = "s3 list " + std::string(prefix);
  const std::string full = settings_.prefix + std::string(prefix);
  const std::string page_size = std::to_string(settings_.list_page_size);
  std::string token;
  for (;;) {
    std::vector<std::pair<std::string_view, std::string_view>> params = {
        {"list-type", "2"}, {"max-keys", page_size}, {"prefix", full}};
    if (!token.empty()) params.emplace_back("continuation-token", token);
    Result<Reply> reply = Send(settings_, Call("GET", "", Query(std::move(params))));
    if (!reply) return Fail(std::move(reply.error()).Wrap(context));
    if (!reply->Ok()) return Fail(ReplyError(context, *reply));

    Status st;
    ForEachElement(reply->body, "Contents", [&](std::string_view item) {
      if (!st) return;
      ListEntry e;
      e.key = XmlText(item, "Key");
      if (!e.key.starts_with(settings_.prefix)) return;
      e.key.erase(0, settings_.prefix.size());
      e.size = std::strtoll(XmlText(item, "Size").c_str(), nullptr, 10);
      e.etag = XmlText(item, "ETag");
      e.last_modified = ParseIsoTime(XmlText(item, "LastModified"));
      st = each(e);
    });
    if (!st) return st;
    if (XmlText(reply->body, "IsTruncated") != "true") return {};
    std::string next = XmlText(reply->body, "NextContinuationToken");
    if (next.empty() || next == token) return Fail(context + ": truncated page without a token");
    token = std::move(next);
  }
}

Status Client::ListUploads(std::string_view prefix,
                           const std::function<Status(const PendingUpload&)>& each) const {
  std::string context = "s3 list uploads " + std::string(prefix);
  const std::string full = settings_.prefix + std::string(prefix);
  const std::string page_size = std::to_string(settings_.list_page_size);
  // Each page starts after the last upload of the one before: past
  // key_marker, or past id_marker among the uploads of key_marker.
  std::string key_marker, id_marker;
  for (;;) {
    std::vector<std::pair<std::string_view, std::string_view>> params = {
        {"max-uploads", page_size}, {"prefix", full}, {"uploads", ""}};
    if (!key_marker.empty()) params.emplace_back("key-marker", key_marker);
    if (!id_marker.empty()) params.emplace_back("upload-id-marker", id_marker);
    Result<Reply> reply = Send(settings_, Call("GET", "", Query(std::move(params))));
    if (!reply) return Fail(std::move(reply.error()).Wrap(context));
    if (!reply->Ok()) return Fail(ReplyError(context, *reply));

    Status st;
    ForEachElement(reply->body, "Upload", [&](std::string_view item) {
      if (!st) return;
      PendingUpload u{XmlText(item, "Key"), XmlText(item, "UploadId"),
                      ParseIsoTime(XmlText(item, "Initiated"))};
      if (!u.key.starts_with(settings_.prefix)) return;
      u.key.erase(0, settings_.prefix.size());
      st = each(u);
    });
    if (!st) return st;
    if (XmlText(reply->body, "IsTruncated") != "true") return {};
    std::string next_key = XmlText(reply->body, "NextKeyMarker");
    std::string next_id = XmlText(reply->body, "NextUploadIdMarker");
    if (next_key.empty() || (next_key == key_marker && next_id == id_marker))
      return Fail(context + ": truncated page without a marker");
    key_marker = std::move(next_key);
    id_marker = std::move(next_id);
  }
}

Status Client::AbortUpload(std::string_view key, std::string_view upload_id) const {
  std::string context = "s3 abort upload " + std::string(key);
  if (key.empty()) return Fail(context + ": empty key");
  return AbortMultipart(settings_, settings_.prefix + std::string(key), upload_id, context);
}

}  // namespace kivo::s3
