/*
 * Checks how ServeContent and ServeFile turn a request, some content and an optional modification
 * time into a status, headers and a body. Many in-memory cases go through one helper that serves a
 * fixed ten-byte text, and a second helper reads a reply to its end and compares the byte count
 * with the announced size. The file cases use a fixture with a temporary directory, since they
 * need real paths, permissions and modification times. Parsing and formatting of HTTP dates are
 * tested here too, because the conditional requests are built from such dates. A run of
 * pseudo-random Range headers checks rules that must hold whatever the header says.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "http/serve_content.h"
#include "request.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using kivo::http::MemoryContent;
using kivo::http::Request;
using kivo::http::Response;
using kivo::http::ServeContent;

namespace {

// HTTP dates carry whole seconds, so the tests below step one second to either side of this value
// to get a date just before and just after it.
constexpr std::time_t kModTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

using kivo::testing::MakeRequest;

// The bytes a server would send: the source read to its end in small
// pieces, else the in-memory body.
std::string Drain(const Response& r) {
  // A reply without a source holds its bytes in body, as the 404 and 403 replies of ServeFile do.
  if (!r.source) return r.body;
  std::string out;
  // The buffer is smaller than the ten-byte kText, so draining that text takes at least two reads
  // with data and a last one that returns 0. A source that loses its position between calls shows
  // up here.
  char buf[7];
  for (;;) {
    auto got = r.source->Read(buf, sizeof buf);
    // ASSERT_TRUE would not compile here, because it returns without a value and this function
    // returns a string. The break below is what ends the loop after a failed read.
    EXPECT_TRUE(got.has_value());
    // The error test has to come first: got may be dereferenced only when it holds a value.
    if (!got || *got == 0) break;
    out.append(buf, *got);
  }
  // The announced size must equal what was really read. After a failed read this reports the
  // shortfall as well.
  EXPECT_EQ(out.size(), r.source->size());
  return out;
}

// Ten different letters, so a wrong offset gives a wrong letter: offset 0 is a, offset 9 is j. The
// numbers in the range tables depend on this length.
const std::string kText = "abcdefghij";

// The quotes are part of the tag's value. An empty etag leaves the header out altogether, and
// std::nullopt as modtime stands for content whose time is unknown.
Response ServeText(const Request& req, std::string etag = "\"abc\"",
                   std::optional<std::time_t> modtime = kModTime) {
  Response base;
  if (!etag.empty()) base.headers.Set("ETag", etag);
  // ServeContent takes base as the start of the reply, so the ETag must be set before the call for
  // the conditional headers to be compared with it.
  return ServeContent(req, "t.txt", modtime, MemoryContent(kText), std::move(base));
}

}  // namespace

TEST(ServeContent, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string body;           // for 200 and single-range 206
    std::string content_range;  // "" when none
  };
  // Positions count from 0 and both ends are included. A suffix counts from the end: -3 of 10
  // bytes starts at 10 - 3 = 7 and gives 7-9. An end past the content is cut back, so 8-100
  // becomes 8-9, and a suffix longer than the content means all of it. A start of 10 or more
  // selects nothing, and when no range is left the answer is 416 with the length alone. The last
  // two rows ask for 20 and 6 + 6 = 12 bytes, both more than 10.
  const Case cases[] = {
      {"", 200, kText, ""},
      {"bytes=0-3", 206, "abcd", "bytes 0-3/10"},
      {"bytes=-3", 206, "hij", "bytes 7-9/10"},
      {"bytes=7-", 206, "hij", "bytes 7-9/10"},
      {"bytes=8-100", 206, "ij", "bytes 8-9/10"},
      {"bytes=-100", 206, kText, "bytes 0-9/10"},
      {"bytes=9-9", 206, "j", "bytes 9-9/10"},
      {"Bytes = 2-2", 206, "c", "bytes 2-2/10"},
      {"bytes=20-30, 0-0", 206, "a", "bytes 0-0/10"},  // the unsatisfiable one drops out
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=10-20,30-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Malformed or unknown: ignored, the whole content.
      {"bytes=5-2", 200, kText, ""},
      {"bytes=abc", 200, kText, ""},
      {"bytes=1", 200, kText, ""},
      {"bytes=-", 200, kText, ""},
      {"bytes=", 200, kText, ""},
      {"bytes=+1-2", 200, kText, ""},
      {"bytes=0-1,x", 200, kText, ""},
      {"items=0-1", 200, kText, ""},
      {"bytes=99999999999999999999999-", 200, kText, ""},
      // More bytes asked for than there are: ignored.
      {"bytes=0-9,0-9", 200, kText, ""},
      {"bytes=0-5,-6", 200, kText, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    // The first row means no Range header at all, not one with an empty value.
    if (!c.range.empty()) h.emplace_back("Range", c.range);
    Response r = ServeText(MakeRequest("GET", h));
    SCOPED_TRACE(c.range);
    EXPECT_EQ(r.status, c.status);
    // For the rows answered with 200 the expected value is empty, which is what Get gives for an
    // absent header.
    EXPECT_EQ(r.headers.Get("Content-Range"), c.content_range);
    // Expected on every row, also on the 200 and 416 replies, so that a client learns that ranges
    // work.
    EXPECT_EQ(r.headers.Get("Accept-Ranges"), "bytes");
    // The rows with 416 state no expected body, so length, type and content are checked for the
    // other replies only.
    if (c.status != 416) {
      EXPECT_EQ(Drain(r), c.body);
      EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(ServeContent, TooManyRangesAreIgnored) {
  // One range here and a hundred from the loop make 101.
  std::string many = "bytes=0-0";
  for (int i = 1; i <= 100; ++i) many += ",0-0";  // 101 ranges of one byte
  // 101 ranges of one byte ask for 101 of 1000 bytes, far less than the content. The rule about
  // asking for too many bytes can therefore not explain the 200; the number of ranges must.
  std::string big(1000, 'x');
  Response r = ServeContent(MakeRequest("GET", {{"Range", many}}), "b.txt", std::nullopt,
                            MemoryContent(big));
  EXPECT_EQ(r.status, 200);
}

TEST(ServeContent, EmptyContentIgnoresRange) {
  // With a length of 0 no start position lies inside the content, so plain range arithmetic would
  // end in 416. Empty content is answered with 200 and a length of 0 instead.
  for (std::string range : {"bytes=0-", "bytes=-5", "bytes=3-4"}) {
    Response r = ServeContent(MakeRequest("GET", {{"Range", range}}), "e.txt", std::nullopt,
                              MemoryContent(""));
    EXPECT_EQ(r.status, 200) << range;
    EXPECT_EQ(Drain(r), "");
    EXPECT_EQ(r.headers.Get("Content-Length"), "0");
  }
}

TEST(ServeContent, MultipleRangesAsMultipartByteranges) {
  // The ranges add up to 2 + 1 + 2 = 5 of 10 bytes, few enough not to be ignored. The suffix -2
  // becomes 8-9, and the blank after the first comma is accepted.
  Response r = ServeText(MakeRequest("GET", {{"Range", "bytes=0-1, 5-5,-2"}}));
  ASSERT_EQ(r.status, 206);
  std::string ct = r.headers.Get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // A mismatch has to stop the test here, since substr below throws when the value is shorter than
  // the prefix.
  ASSERT_TRUE(ct.starts_with(prefix)) << ct;
  std::string b = ct.substr(prefix.size());
  // The boundary differs between replies, so only a minimum length can be checked. It is read from
  // the header and then used to build the expected body.
  EXPECT_GE(b.size(), 16u);
  // Each part is a delimiter line, its own headers, an empty line and the data. The line break
  // before the next delimiter belongs to the delimiter, not to the data, and the last delimiter
  // ends in two more dashes.
  const std::string want = "--" + b +
                           "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
                           "charset=utf-8\r\n\r\nab\r\n--" +
                           b +
                           "\r\nContent-Range: bytes 5-5/10\r\nContent-Type: text/plain; "
                           "charset=utf-8\r\n\r\nf\r\n--" +
                           b +
                           "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; "
                           "charset=utf-8\r\n\r\nij\r\n--" +
                           b + "--\r\n";
  EXPECT_EQ(Drain(r), want);
  // The length counts the delimiters and part headers too, not just the five bytes of content.
  EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(want.size()));
  // With several parts the positions stand in the part headers, so the reply itself must not name
  // a single range.
  EXPECT_FALSE(r.headers.Has("Content-Range"));

  Response other = ServeText(MakeRequest("GET", {{"Range", "bytes=0-1,5-5"}}));
  // Both values share the same prefix, so they can differ only in the boundary.
  EXPECT_NE(other.headers.Get("Content-Type"), ct);  // a fresh boundary per reply
}

TEST(ServeContent, ConditionalRequests) {
  const std::string at = kivo::http::FormatHTTPDate(kModTime);
  // One second is the smallest step a date header can express, so these two show on which side of
  // equality each comparison falls.
  const std::string before = kivo::http::FormatHTTPDate(kModTime - 1);
  const std::string after = kivo::http::FormatHTTPDate(kModTime + 1);
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The content has the tag "abc" and the time kModTime. A matching If-None-Match gives 304 for
  // GET and HEAD but 412 for POST, where a saved copy is of no use. A date equal to the
  // modification time counts as not modified, so at gives 304 for If-Modified-Since and 200 for
  // If-Unmodified-Since. A date that cannot be parsed is ignored, and so is If-Modified-Since on a
  // POST.
  const Case cases[] = {
      {"GET", {{"If-None-Match", "\"abc\""}}, 304},
      {"GET", {{"If-None-Match", "\"x\", W/\"abc\""}}, 304},  // weak comparison
      {"HEAD", {{"If-None-Match", "*"}}, 304},
      {"GET", {{"If-None-Match", "\"x\""}}, 200},
      {"POST", {{"If-None-Match", "\"abc\""}}, 412},
      {"GET", {{"If-Match", "\"abc\""}}, 200},
      {"GET", {{"If-Match", "*"}}, 200},
      {"GET", {{"If-Match", "\"x\""}}, 412},
      {"GET", {{"If-Match", "W/\"abc\""}}, 412},  // strong comparison
      {"GET", {{"If-Modified-Since", at}}, 304},
      {"GET", {{"If-Modified-Since", after}}, 304},
      {"GET", {{"If-Modified-Since", before}}, 200},
      {"GET", {{"If-Modified-Since", "yesterday"}}, 200},
      {"POST", {{"If-Modified-Since", at}}, 200},
      {"GET", {{"If-Unmodified-Since", before}}, 412},
      {"GET", {{"If-Unmodified-Since", at}}, 200},
      // If-None-Match outranks If-Modified-Since; If-Match outranks
      // If-Unmodified-Since.
      {"GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", at}}, 200},
      {"GET", {{"If-Match", "\"abc\""}, {"If-Unmodified-Since", before}}, 200},
      {"GET", {{"If-Match", "\"x\""}, {"If-None-Match", "\"abc\""}}, 412},
  };
  for (const auto& c : cases) {
    Response r = ServeText(MakeRequest(c.method, c.headers));
    // The trace reads the first header, so a row needs at least one.
    SCOPED_TRACE(c.method + " " + c.headers[0].first + ": " + c.headers[0].second);
    EXPECT_EQ(r.status, c.status);
    // A 304 sends no content, so the headers describing a body must be gone while the tag stays
    // for the client to keep.
    if (r.status == 304) {
      EXPECT_EQ(Drain(r), "");
      EXPECT_FALSE(r.headers.Has("Content-Type"));
      EXPECT_FALSE(r.headers.Has("Content-Length"));
      EXPECT_FALSE(r.headers.Has("Last-Modified"));  // the ETag says it better
      EXPECT_EQ(r.headers.Get("ETag"), "\"abc\"");
    }
    if (r.status == 412) {
      EXPECT_EQ(Drain(r), "");
    }
  }

  // Without an ETag a 304 keeps Last-Modified; without a time, dates are
  // not compared at all.
  Response no_tag = ServeText(MakeRequest("GET", {{"If-Modified-Since", at}}), "");
  // The empty tag leaves the date as the only thing to compare.
  EXPECT_EQ(no_tag.status, 304);
  EXPECT_EQ(no_tag.headers.Get("Last-Modified"), at);
  Response no_time = ServeText(MakeRequest("GET", {{"If-Modified-Since", after}}), "",
                               std::nullopt);
  // The same date gives 304 in the table above, where the time is known. Here there is nothing to
  // compare it with, so the whole content is sent.
  EXPECT_EQ(no_time.status, 200);
  EXPECT_FALSE(no_time.headers.Has("Last-Modified"));
}

TEST(ServeContent, IfRange) {
  // If-Range asks for the part only if the content is still the same. A match gives the range as
  // 206; in other cases the Range header is dropped and the whole content comes with 200, so a
  // client never joins parts of two versions. A date has to match as well: one 60 seconds older
  // gives 200.
  const std::pair<std::string, int> cases[] = {
      {"\"abc\"", 206},
      {"\"old\"", 200},
      {"W/\"abc\"", 200},  // a weak tag never validates a range
      {kivo::http::FormatHTTPDate(kModTime), 206},
      {kivo::http::FormatHTTPDate(kModTime - 60), 200},
      {"garbage", 200},
  };
  for (const auto& [if_range, status] : cases) {
    // The range is the same valid one on every row, so only If-Range can decide between 206 and
    // 200.
    Response r = ServeText(MakeRequest("GET", {{"Range", "bytes=0-0"}, {"If-Range", if_range}}));
    EXPECT_EQ(r.status, status) << if_range;
  }
}

TEST(ServeContent, HeadAnnouncesTheLengthOfWhatGetWouldSend) {
  // The server never sends a body for HEAD; it takes the length from the
  // source, which must therefore be the same as for GET.
  Response r = ServeText(MakeRequest("HEAD", {{"Range", "bytes=2-4"}}));
  EXPECT_EQ(r.status, 206);
  // Stops the test before the next line would follow a null pointer.
  ASSERT_NE(r.source, nullptr);
  // Positions 2 to 4 with both ends included are 4 - 2 + 1 = 3 bytes.
  EXPECT_EQ(r.source->size(), 3u);
  EXPECT_EQ(r.headers.Get("Content-Length"), "3");
  EXPECT_EQ(r.headers.Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(ServeContent, ContentTypeFromCallerExtensionOrSniffing) {
  // The length 8 covers the whole signature. The zero bytes are added as a counted string, because
  // a plain C string would end at the first of them.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(600, '\0');
  Request get = MakeRequest("GET");
  EXPECT_EQ(
      ServeContent(get, "noext", std::nullopt, MemoryContent(png)).headers.Get("Content-Type"),
      "image/png");
  // The same bytes with a known extension: the name wins over what the content looks like.
  EXPECT_EQ(
      ServeContent(get, "x.html", std::nullopt, MemoryContent(png)).headers.Get("Content-Type"),
      "text/html; charset=utf-8");
  Response base;
  // A type already set by the caller wins over both the extension and the content.
  base.headers.Set("Content-Type", "application/x-mine");
  EXPECT_EQ(ServeContent(get, "x.html", std::nullopt, MemoryContent(png), base)
                .headers.Get("Content-Type"),
            "application/x-mine");
  // The sniffed bytes are still sent.
  EXPECT_EQ(Drain(ServeContent(get, "noext", std::nullopt, MemoryContent(png))), png);
}

TEST(HTTPDate, FormatAndParse) {
  EXPECT_EQ(kivo::http::FormatHTTPDate(kModTime), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Zero is a valid time, not a sign of a missing one.
  EXPECT_EQ(kivo::http::FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Three forms are accepted: the usual one, the older one with dashes and a two-digit year, where
  // 94 means 1994, and the C library's form, which pads a one-digit day with a blank. The weekday
  // must be a known name but need not fit the date: 16 November 1994 was a Wednesday, yet the row
  // with Sun is accepted as ten days after kModTime. Days that do not exist, hour 24, zones other
  // than GMT, a one-digit day in the usual form and trailing blanks are refused.
  const std::pair<std::string_view, std::optional<std::time_t>> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kModTime},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kModTime},
      {"Sun Nov  6 08:49:37 1994", kModTime},
      {"Sun Nov 16 08:49:37 1994", kModTime + 10 * 86400},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Thu, 30 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(kivo::http::ParseHTTPDate(text), want) << text;
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own dir_ and
// file names cannot clash between tests.
class ServeFileTest : public ::testing::Test {
 protected:
  // Returns the full path of the new file, ready to be passed to ServeFile.
  std::string Write(const std::string& name, const std::string& data) {
    return dir_.Write(name, data);
  }
  kivo::testing::TempDir dir_;
};

TEST_F(ServeFileTest, ServesWithLastModifiedAndRanges) {
  std::string path = Write("a.txt", "hello world");
  // The first entry is the access time and the second the modification time. Only the second
  // matters for Last-Modified, but the call takes both.
  struct timespec times[2] = {{kModTime, 0}, {kModTime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  Response r = kivo::http::ServeFile(MakeRequest("GET"), path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Drain(r), "hello world");
  EXPECT_EQ(r.headers.Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  // ServeFile adds neither header by itself.
  EXPECT_FALSE(r.headers.Has("Content-Disposition"));
  EXPECT_FALSE(r.headers.Has("X-Content-Type-Options"));

  // Offset 6 is the w after the blank in the eleven-byte text, so the open range runs from 6 to
  // 10.
  Response part = kivo::http::ServeFile(MakeRequest("GET", {{"Range", "bytes=6-"}}), path);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(Drain(part), "world");

  // The date equals the time set on the file, which counts as not modified.
  Response cond = kivo::http::ServeFile(
      MakeRequest("GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}), path);
  EXPECT_EQ(cond.status, 304);
}

TEST_F(ServeFileTest, FailuresAnswerPlainText) {
  fs::create_directories(dir_.File("sub"));
  // The names end in .png or name a directory, yet the replies are the same text, so the type is
  // not taken from the path when nothing can be served.
  const std::pair<std::string, int> cases[] = {
      {dir_.File("missing.png"), 404},
      {dir_.File("sub"), 404},  // a directory counts as missing
      {dir_.File("missing/x.png"), 404},
  };
  for (const auto& [path, status] : cases) {
    Response r = kivo::http::ServeFile(MakeRequest("GET"), path);
    EXPECT_EQ(r.status, status) << path;
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  if (geteuid() != 0) {  // root reads everything
    std::string locked = Write("locked.txt", "x");
    // Without permission bits the owner cannot open the file either. It exists, so the answer
    // differs from that for a missing one.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    Response r = kivo::http::ServeFile(MakeRequest("GET"), locked);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "403 Forbidden\n");
  }
  std::string file = Write("plain", "x");
  Response r = kivo::http::ServeFile(MakeRequest("GET"), file + "/below");
  EXPECT_EQ(r.status, 404);  // ENOTDIR: a path through a file names nothing
}

TEST_F(ServeFileTest, StreamsALargeFileWithoutReadingItFirst) {
  std::string path = dir_.File("big.bin");
  { std::ofstream(path, std::ios::binary) << ""; }
  // 2^30 is 1073741824, so the last four bytes start at 1073741820 and end at 1073741823.
  const uint64_t gib = 1ull << 30;
  fs::resize_file(path, gib);  // sparse: costs no disk
  Response r = kivo::http::ServeFile(MakeRequest("GET", {{"Range", "bytes=-4"}}), path);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers.Get("Content-Range"), "bytes 1073741820-1073741823/1073741824");
  // The part of a file added by resizing reads as zero bytes.
  EXPECT_EQ(Drain(r), std::string(4, '\0'));
  // Only the size and the header are checked here. Draining this reply would read a whole GiB
  // seven bytes at a time.
  Response whole = kivo::http::ServeFile(MakeRequest("GET"), path);
  ASSERT_NE(whole.source, nullptr);
  EXPECT_EQ(whole.source->size(), gib);
  EXPECT_EQ(whole.headers.Get("Content-Length"), "1073741824");
}

TEST_F(ServeFileTest, FileThatShrinksWhileSentFailsTheBody) {
  std::string path = Write("s.txt", std::string(100, 'x'));
  Response r = kivo::http::ServeFile(MakeRequest("GET"), path);
  ASSERT_NE(r.source, nullptr);
  // The reply was made while the file had 100 bytes, and that length is already promised. Cutting
  // the file now leaves the open source 90 bytes short.
  fs::resize_file(path, 10);
  char buf[64];
  auto first = r.source->Read(buf, sizeof buf);
  ASSERT_TRUE(first.has_value());
  // The bytes that still exist are delivered first.
  EXPECT_EQ(*first, 10u);
  // The second read must report an error and not 0. Zero means a normal end, and a sender would
  // then take 10 of the promised 100 bytes for the complete body.
  EXPECT_FALSE(r.source->Read(buf, sizeof buf).has_value());
}

TEST_F(ServeFileTest, ReportsTheTypeItChose) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
  // A value that is no media type, so the check below shows that the call really wrote to it.
  std::string type = "unset";
  kivo::http::ServeFile(MakeRequest("GET"), Write("noext", png), &type);
  EXPECT_EQ(type, "image/png");  // sniffed
  // Also when the reply does not carry it.
  const std::string path = Write("a.html", "<p>hi</p>");
  // An hour ahead of now, and so later than the modification time of the file just written.
  const std::string date = kivo::http::FormatHTTPDate(std::time(nullptr) + 3600);
  Response not_modified = kivo::http::ServeFile(MakeRequest("GET", {{"If-Modified-Since", date}}),
                                                path, &type);
  EXPECT_EQ(not_modified.status, 304);
  // The 304 carries no Content-Type, so the out parameter is the only way for the caller to learn
  // the type.
  EXPECT_EQ(type, "text/html; charset=utf-8");
  // The page has 9 bytes, so position 99 lies beyond its end.
  Response beyond = kivo::http::ServeFile(MakeRequest("GET", {{"Range", "bytes=99-"}}), path,
                                          &type);
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(type, "text/html; charset=utf-8");
  // None when the file could not be opened.
  Response missing = kivo::http::ServeFile(MakeRequest("GET"), dir_.File("none.png"), &type);
  EXPECT_EQ(missing.status, 404);
  // The variable still held the HTML type from the call before, so an empty string shows that it
  // was cleared. The .png in the name does not count when there is no file.
  EXPECT_EQ(type, "");
}

// Random Range headers (a small fuzz run): whatever the header, the reply is
// 200, 206 or 416, announces exactly what it sends, and a single range
// sends exactly the bytes its Content-Range names.
TEST(ServeContent, RandomRangeHeadersKeepTheirPromises) {
  // 37 different characters, from A up to the one 36 places later. A body taken from the wrong
  // offset therefore cannot look right by chance.
  std::string content(37, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i);
  // Digits, dashes and commas occur more than once, which makes headers that resemble real ranges
  // more likely.
  const std::string alphabet = "bytes=0123456789-, 0123456789--,,=-";
  // A fixed seed gives the same 3000 headers on every run, so a failure can be repeated.
  uint32_t state = 12345;
  auto next = [&] {
    // The unsigned product wraps around at 2^32, which is well defined and part of how the
    // generator works.
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after very few steps, so they are dropped before
    // the callers take a remainder.
    return state >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds start with the known unit, because random characters alone would seldom spell it
    // and the ranges behind it would hardly be tested.
    std::string header = round % 2 ? "bytes=" : "";
    // Lengths run from 0 to 23, so a bare unit and an empty header value occur as well.
    size_t len = next() % 24;
    for (size_t i = 0; i < len; ++i) header += alphabet[next() % alphabet.size()];
    Response r = ServeContent(MakeRequest("GET", {{"Range", header}}), "c.txt", std::nullopt,
                              MemoryContent(content));
    SCOPED_TRACE(header);
    ASSERT_TRUE(r.status == 200 || r.status == 206 || r.status == 416) << r.status;
    if (r.status == 416) continue;
    std::string body = Drain(r);
    EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(body.size()));
    if (r.status == 200) {
      EXPECT_EQ(body, content);
    }
    std::string cr = r.headers.Get("Content-Range");
    // A 206 without Content-Range is a multipart reply. Its length has been checked above, but its
    // parts are not taken apart here.
    if (r.status == 206 && !cr.empty()) {
      unsigned long long first = 0, last = 0, total = 0;
      // All three numbers must be read before they are used, hence the ASSERT.
      ASSERT_EQ(std::sscanf(cr.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total), 3) << cr;
      EXPECT_EQ(total, content.size());
      // Both ends are included, so the count needs the + 1: "bytes 7-9/37" stands for substr(7,
      // 3).
      EXPECT_EQ(body, content.substr(first, last - first + 1));
    }
  }
}
