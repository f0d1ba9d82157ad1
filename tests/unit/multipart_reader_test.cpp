// The streaming multipart reader: part boundaries wherever reads split the
// body, the framing rules, and every malformed body ending in an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/multipart.h"

namespace kivo::http {
namespace {

// Serves a body in pieces: cuts at the given offsets, then at most `chunk`
// bytes a read. Counts what was handed out.
class PieceReader : public kivo::Reader {
 public:
  // chunk must be above 0: with 0 each read would return 0 bytes, which looks like the end of the
  // body.
  PieceReader(std::string data, size_t chunk, std::vector<size_t> cuts = {})
      : data_(std::move(data)), chunk_(chunk), cuts_(std::move(cuts)) {}

  // Returns the smallest of the caller's room, the chunk size, the bytes left and the distance to
  // the next cut. Once the data is used up this is 0, the sign for the end of the body.
  Result<size_t> Read(char* buf, size_t n) override {
    size_t limit = std::min({n, chunk_, data_.size() - pos_});
    for (size_t cut : cuts_) {
      // Cuts at or behind the position are skipped, so a cut can shorten a read but never empty
      // it. With pos_ 3 and a cut at 5, the read gives at most 2 bytes and the next one starts
      // exactly at the cut. Taking the minimum means the cuts need no order.
      if (cut > pos_) limit = std::min(limit, cut - pos_);
    }
    std::memcpy(buf, data_.data() + pos_, limit);
    pos_ += limit;
    return limit;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t chunk_;
  std::vector<size_t> cuts_;
  size_t pos_ = 0;
};

// What a test records of one part. is_file is kept apart from file_name because a name such as
// ".." reduces to nothing while the part is still a file.
struct PartSeen {
  std::string name, file_name, content_type, content;
  bool is_file = false;
  bool operator==(const PartSeen&) const = default;
};

// Result of reading a whole form. The parts seen before a failure stay in the list beside the
// error, so a test can check both.
struct Outcome {
  std::vector<PartSeen> parts;
  std::string error;  // "" when the closing delimiter was reached
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this operator through the namespace of Outcome and uses it to print both sides
// when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  for (const auto& p : o.parts) {
    os << "[" << p.name << "|" << p.file_name << "|" << p.content_type << "|" << p.content << "] ";
  }
  return os << "error=" << o.error;
}

// How a test takes a part's content: copied out (Read) or lent (Lend).
enum class Take { kRead, kLend };

// At most max bytes of the part's content, appended to out; 0 at its end.
Result<size_t> TakeContent(MultipartPart& part, Take take, size_t max, std::string& out) {
  // A lend may give fewer bytes than max, so the size of what was lent is returned and the caller
  // loops until 0. The bytes are copied into out before the part is asked for more.
  if (take == Take::kLend) {
    auto lent = part.Lend(max);
    if (!lent) return std::unexpected(lent.error());
    out += *lent;
    return lent->size();
  }
  std::string buf(max, '\0');
  auto got = part.Read(buf.data(), buf.size());
  // Only the bytes reported as read are appended; the rest of buf is still zero fill.
  if (got) out.append(buf.data(), *got);
  return got;
}

// Takes every part through `read_size`-byte reads or lends of the part.
Outcome ReadForm(kivo::Reader& body, const std::string& boundary, size_t read_size = 4096,
                 Take take = Take::kRead) {
  // The loop has three ways out: an error from NextPart, an error while taking content, and a null
  // part, which marks the proper end of the form. Only the last leaves error empty.
  MultipartReader form(body, boundary);
  Outcome out;
  while (true) {
    auto part = form.NextPart();
    if (!part) {
      out.error = part.error().message();
      return out;
    }
    if (*part == nullptr) return out;
    PartSeen seen{(*part)->FormName(), (*part)->FileName(), (*part)->ContentType(), "",
                  (*part)->IsFile()};
    while (true) {
      auto got = TakeContent(**part, take, read_size, seen.content);
      if (!got) {
        // The part that broke off is recorded with the content it gave so far, ahead of the error.
        out.parts.push_back(seen);
        out.error = got.error().message();
        return out;
      }
      if (*got == 0) break;
    }
    out.parts.push_back(seen);
  }
}

// Serves a string through a PieceReader. The default chunk is larger than the small forms here, so
// the chunk size doesn't split them.
Outcome ReadForm(const std::string& body, const std::string& boundary, size_t chunk = 1 << 20,
                 size_t read_size = 4096, Take take = Take::kRead) {
  PieceReader reader(body, chunk);
  return ReadForm(reader, boundary, read_size, take);
}

// A form with a preamble, a text field, a file whose content holds near
// misses of the delimiter, an empty file, and an epilogue.
const std::string kBoundary = "XyZ";
// Each near miss in the file fails for its own reason: --XyZX goes on with a letter, --XyZ-x has
// one dash where a close needs two, --Xy is too short, and the last --XyZ follows a bare LF in a
// form whose lines end in CRLF. Blanks after a real delimiter, as in the second one, are allowed.
// The epilogue repeats the delimiter to show that nothing after the close starts another part.
const std::string kForm =
    "preamble --XyZ not at a line start\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"description\"\r\n"
    "\r\n"
    "a cat\r\n"
    "--XyZ  \t\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\pics\\cat.png\"\r\n"
    "Content-Type: image/png\r\n"
    "\r\n"
    "\x89PNG\r\n--XyZX\r\n--XyZ-x\r\n--Xy\n--XyZ\r--\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"empty\"; filename=\"e.txt\"\r\n"
    "\r\n"
    "\r\n"
    "--XyZ--\r\n"
    "epilogue\r\n--XyZ\r\n";

// The CRLF ahead of each delimiter belongs to the delimiter, so "a cat" has no line end and the
// file's content stops at its two dashes. The Windows path has been reduced to "cat.png".
const Outcome kFormParts{
    {{"description", "", "", "a cat", false},
     {"file", "cat.png", "image/png", "\x89PNG\r\n--XyZX\r\n--XyZ-x\r\n--Xy\n--XyZ\r--", true},
     {"empty", "e.txt", "", "", true}},
    ""};

TEST(MultipartReader, ReadsAFormWhateverTheReadSizes) {
  for (Take take : {Take::kRead, Take::kLend}) {
    // A chunk of 1 lets each delimiter arrive byte by byte, so the reader has to wait for more
    // input before it can tell a match from a near miss. The largest chunk leaves the body whole.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{1} << 20}) {
      for (size_t read_size : {size_t{1}, size_t{5}, size_t{4096}}) {
        EXPECT_EQ(ReadForm(kForm, kBoundary, chunk, read_size, take), kFormParts)
            << "chunk " << chunk << " read " << read_size << " lent " << (take == Take::kLend);
      }
    }
  }
}

TEST(MultipartReader, ReadsAFormSplitAtEveryPosition) {
  for (Take take : {Take::kRead, Take::kLend}) {
    // Both ends are included although they change nothing: a cut at 0 is never ahead of the
    // position, and one at the full size only repeats the end of the data.
    for (size_t cut = 0; cut <= kForm.size(); ++cut) {
      PieceReader reader(kForm, 1 << 20, {cut});
      EXPECT_EQ(ReadForm(reader, kBoundary, 4096, take), kFormParts)
          << "cut at " << cut << " lent " << (take == Take::kLend);
    }
  }
}

TEST(MultipartReader, FollowsTheFramingRules) {
  struct Case {
    std::string name, body;
    Outcome want;
  };
  // Ends its own line but not the header block; the cases add the blank line themselves, which is
  // why most go on with another line end.
  const std::string cd = "Content-Disposition: form-data; name=\"a\"\r\n";
  // To read the expected contents, give the first line end after the headers to the blank line and
  // the last one before the delimiter to the delimiter. Three in a row thus leave one as content,
  // and two leave none. In the LF-only body the delimiter takes just the LF, so "v" keeps its
  // CRLF. In the RFC 2047 case the base64 word gives the accented stem, the Q word gives ".png",
  // and the space between the two words is dropped. Cases that name no fifth member expect is_file
  // to be false.
  const Case cases[] = {
      {"no preamble, nothing after the close",
       "--XyZ\r\n" + cd + "\r\nv\r\n--XyZ--",
       {{{"a", "", "", "v"}}, ""}},
      {"close without parts", "--XyZ--\r\n", {{}, ""}},
      {"preamble line that only starts like the delimiter",
       "--XyZX\r\n--XyZ \r\n" + cd + "\r\nv\r\n--XyZ--",
       {{{"a", "", "", "v"}}, ""}},
      // An empty part whose delimiter follows the header block's blank line.
      {"empty part without its own line end",
       "--XyZ\r\n" + cd + "\r\n--XyZ--",
       {{{"a", "", "", ""}}, ""}},
      {"empty part with its line end",
       "--XyZ\r\n" + cd + "\r\n\r\n--XyZ--",
       {{{"a", "", "", ""}}, ""}},
      {"content that is only a line end",
       "--XyZ\r\n" + cd + "\r\n\r\n\r\n--XyZ--",
       {{{"a", "", "", "\r\n"}}, ""}},
      {"LF-only body",
       "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\nv\r\n\n--XyZ\n"
       "Content-Disposition: form-data; name=\"b\"\n\nw\n--XyZ--",
       {{{"a", "", "", "v\r\n"}, {"b", "", "", "w"}}, ""}},
      {"folded header and odd name case",
       "--XyZ\r\ncontent-disposition: form-data;\r\n\tname=\"a\"\r\nCONTENT-TYPE:text/plain\r\n"
       "\r\nv\r\n--XyZ--",
       {{{"a", "", "text/plain", "v"}}, ""}},
      {"file name reduced from a Unix path",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../../etc/passwd\"\r\n"
       "\r\nx\r\n--XyZ--",
       {{{"f", "passwd", "", "x", true}}, ""}},
      {"file name that reduces to nothing is still a file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"..\"\r\n\r\nx\r\n--XyZ--",
       {{{"f", "", "", "x", true}}, ""}},
      {"empty file name is a plain value",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n\r\n--XyZ--",
       {{{"f", "", "", "", false}}, ""}},
      {"extended file name wins",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"; "
       "filename*=UTF-8''%C3%A9t%C3%A9.txt\r\n\r\nx\r\n--XyZ--",
       {{{"f", "\xC3\xA9t\xC3\xA9.txt", "", "x", true}}, ""}},
      {"RFC 2047 file name",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
       "filename=\"=?UTF-8?B?w6l0w6k=?= =?utf-8?Q?=2Epng?=\"\r\n\r\nx\r\n--XyZ--",
       {{{"f", "\xC3\xA9t\xC3\xA9.png", "", "x", true}}, ""}},
      {"no name outside form-data",
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"; filename=\"f.txt\"\r\n\r\n"
       "x\r\n--XyZ--",
       {{{"", "f.txt", "", "x", true}}, ""}},
      {"unreadable disposition gives no name",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--",
       {{{"", "", "", "x"}}, ""}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{1} << 20}) {
      EXPECT_EQ(ReadForm(c.body, kBoundary, chunk), c.want) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(MultipartReader, RejectsBadBodies) {
  const std::string cd = "Content-Disposition: form-data; name=\"a\"\r\n";
  // A closing delimiter is complete without a line end after it, as the framing cases show, but
  // "--XyZ" or "--XyZ-" at the end of the input could still go on and counts as cut off. In the
  // last row the first delimiter line ends in CRLF and a later one in a bare LF, which is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of body"},
      {"no delimiter at all", "unexpected end of body"},
      {"--XyZ", "unexpected end of body"},
      {"--XyZ\r\n" + cd, "unexpected end of body"},
      {"--XyZ\r\n" + cd + "\r\ntruncated", "unexpected end of body"},
      {"--XyZ\r\n" + cd + "\r\nv\r\n--XyZ", "unexpected end of body"},
      {"--XyZ\r\n" + cd + "\r\nv\r\n--XyZ\r\n", "unexpected end of body"},
      {"--XyZ\r\n" + cd + "\r\nv\r\n--XyZ-", "unexpected end of body"},
      {"--XyZ\r\n\r\nv\r\n--XyZ--", "part has no headers"},
      {"--XyZ\r\nhello\r\n\r\nv\r\n--XyZ--", "malformed part header line"},
      {"--XyZ\r\n: no name\r\n\r\nv\r\n--XyZ--", "malformed part header line"},
      {"--XyZ\r\nBad Name: x\r\n\r\nv\r\n--XyZ--", "malformed part header line"},
      {"--XyZ\r\n folded first\r\n\r\nv\r\n--XyZ--", "malformed part header line"},
      {"--XyZ\r\nX: a\rb\r\n\r\nv\r\n--XyZ--", "malformed part header line"},
      {"--XyZ\r\nX: a" + std::string(1, '\0') + "\r\n\r\nv\r\n--XyZ--",
       "malformed part header line"},
      {"--XyZ\r\nX: " + std::string(kMaxPartHeaderBytes, 'h') + "\r\n\r\nv\r\n--XyZ--",
       "part header too large"},
      {"--XyZ\r\n" + cd + "\r\nv\r\n--XyZ junk\r\n" + cd + "\r\nw\r\n--XyZ--",
       "malformed boundary line"},
      {"--XyZ\r\n" + cd + "\r\nv\r\n--XyZ\n" + cd + "\r\nw\r\n--XyZ--", "malformed boundary line"},
  };
  for (const auto& [body, message] : cases) {
    for (size_t chunk : {size_t{1}, size_t{1} << 20}) {
      // Only the error is compared, and it must not depend on how the body was split. The message
      // prints just the first 80 bytes, because one body holds an oversized header.
      EXPECT_EQ(ReadForm(body, kBoundary, chunk).error, message)
          << "body " << testing::PrintToString(body.substr(0, 80)) << ", chunk " << chunk;
    }
  }
}

// The 7 taken off the limit is made up of three bytes for "X: ", two for the field's line end and
// two for the blank line.
TEST(MultipartReader, HeaderBlockOfExactlyTheLimitPasses) {
  // Field line plus the blank line make exactly kMaxPartHeaderBytes.
  std::string field = "X: " + std::string(kMaxPartHeaderBytes - 7, 'h') + "\r\n";
  std::string body = "--XyZ\r\n" + field + "\r\nv\r\n--XyZ--";
  EXPECT_EQ(ReadForm(body, kBoundary).error, "");
}

TEST(MultipartReader, StopsAfterTheMaximumNumberOfParts) {
  // A complete part with empty content, ending in its own line end, so copies can be joined
  // directly.
  std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n";
  std::string body;
  for (size_t i = 0; i < kMaxFormParts; ++i) body += part;
  EXPECT_EQ(ReadForm(body + "--XyZ--", kBoundary).parts.size(), kMaxFormParts);
  // One part beyond the limit turns the whole read into an error, even though the closing
  // delimiter follows directly.
  Outcome over = ReadForm(body + part + "--XyZ--", kBoundary);
  EXPECT_EQ(over.error, "too many parts");
}

TEST(MultipartReader, InvalidBoundaryFailsTheFirstPart) {
  // The constructor returns no status, so an empty or a 71-character boundary comes to light at
  // the first NextPart.
  for (const std::string& boundary : {std::string(), std::string(71, 'b')}) {
    EXPECT_EQ(ReadForm(kForm, boundary).error, "invalid multipart boundary");
  }
}

TEST(MultipartReader, BodyErrorsPassThroughAndStick) {
  Request req;
  req.body = std::make_unique<StringBodyReader>(kForm);
  // The last 20 bytes are the 17 of the epilogue plus the final dash and CRLF of the closing line.
  // The limit thus falls inside "--XyZ--", one dash short, and the reader can't take the form as
  // finished.
  req.LimitBody(kForm.size() - 20);
  MultipartReader form(*req.body, kBoundary);
  Error first("");
  while (true) {
    auto part = form.NextPart();
    if (!part) {
      first = part.error();
      break;
    }
    // A null part here would mean that the form had ended normally, and the loop would go on
    // without an error to stop it.
    ASSERT_NE(*part, nullptr) << "the form ended inside the limit";
  }
  EXPECT_EQ(first.message(), "request body too large");
  EXPECT_TRUE(first.Is(ErrorKind::kTooLarge));
  // A failed form stays failed: the second call must repeat the error, not report an end or go on
  // parsing.
  auto again = form.NextPart();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "request body too large");
}

TEST(MultipartReader, ClosedFormStaysClosed) {
  PieceReader body(kForm, 1 << 20);
  MultipartReader form(body, kBoundary);
  MultipartPart* last = nullptr;
  // Stops at the null part without storing it, so last keeps pointing to the final real part.
  for (auto part = form.NextPart(); part && *part; part = form.NextPart()) last = *part;
  ASSERT_NE(last, nullptr);
  auto after = form.NextPart();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, nullptr);
  char c;
  // The pointer is used after the form has ended, while the reader that gave it is still alive.
  // The part must report its end, not an error or stray bytes.
  auto read = last->Read(&c, 1);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, 0u);
}

TEST(MultipartReader, NextPartSkipsWhatWasNotRead) {
  PieceReader body(kForm, 3);
  MultipartReader form(body, kBoundary);
  auto first = form.NextPart();
  ASSERT_TRUE(first && *first);
  char c;
  // value_or(0) turns a failed read into a count of 0, so one assertion covers both an error and
  // an empty read.
  ASSERT_EQ((*first)->Read(&c, 1).value_or(0), 1u);  // read one byte, leave the rest
  auto second = form.NextPart();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->FormName(), "file");
  // Skipping has to apply the same delimiter rules as reading, or the near misses inside the file
  // would end it early.
  auto third = form.NextPart();  // skip the file without reading it
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->FormName(), "empty");
  auto end = form.NextPart();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, nullptr);
}

TEST(MultipartReader, StreamsALargePartThroughAFixedBuffer) {
  // 4 MiB of content with delimiter near misses at every buffer-size stride,
  // so some of them straddle refills.
  std::string content;
  while (content.size() < (4u << 20)) {
    // The near miss adds 8 bytes, so each round is kBufferSize + 3 long and its position shifts by
    // 3 against the buffer size from one round to the next.
    content += std::string(MultipartReader::kBufferSize - 5, 'a');
    content += "\r\n--XyZX";
  }
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n" + content +
      "\r\n--XyZ--\r\n";
  // Lent or copied, the content comes out whole where refills split it; an
  // unbounded lend still stops short of the delimiter.
  for (Take take : {Take::kRead, Take::kLend}) {
    SCOPED_TRACE(take == Take::kLend ? "lent" : "read");
    PieceReader reader(body, 10000);
    MultipartReader form(reader, kBoundary);
    auto part = form.NextPart();
    ASSERT_TRUE(part && *part);
    std::string got;
    ASSERT_TRUE(TakeContent(**part, take, 10, got).has_value());
    // After a take of 10 bytes, no more than one buffer may have been drawn from the source. A
    // reader that collected the whole part first would have consumed over 4 MiB.
    EXPECT_LE(reader.consumed(), MultipartReader::kBufferSize) << "the part was not streamed";

    // SIZE_MAX suits lending only: for a copy, TakeContent allocates a buffer of max bytes.
    const size_t max = take == Take::kLend ? SIZE_MAX : 7777;
    while (true) {
      auto n = TakeContent(**part, take, max, got);
      ASSERT_TRUE(n.has_value()) << n.error().message();
      if (*n == 0) break;
    }
    // Compared through EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes each, on
    // a mismatch.
    EXPECT_TRUE(got == content) << "content differs, sizes " << got.size() << " and "
                                << content.size();
    auto end = form.NextPart();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, nullptr);
  }
}

TEST(MultipartPart, ReadValueHonoursItsCap) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12345\r\n--XyZ--";
  // The cap is inclusive: the value has 5 bytes, so 5 is enough and 4 is not. Going over it is an
  // error, and the value is never returned cut short.
  for (auto [cap, want] : {std::pair<size_t, std::string>{5, "12345"},
                           {100, "12345"},
                           {4, "error: form value too large"},
                           {0, "error: form value too large"}}) {
    PieceReader reader(body, 2);
    MultipartReader form(reader, kBoundary);
    auto part = form.NextPart();
    ASSERT_TRUE(part && *part);
    auto value = (*part)->ReadValue(cap);
    EXPECT_EQ(value ? *value : "error: " + value.error().message(), want) << "cap " << cap;
  }
}

TEST(MultipartPart, ExposesItsHeaders) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Extra:  one  \r\n"
      "x-extra: two\r\n\r\nv\r\n--XyZ--";
  PieceReader reader(body, 1 << 20);
  MultipartReader form(reader, kBoundary);
  auto part = form.NextPart();
  ASSERT_TRUE(part && *part);
  // Both fields kept, in order, each value trimmed, names as sent.
  const std::vector<Headers::Field> want = {
      {"Content-Disposition", "form-data; name=\"a\""}, {"X-Extra", "one"}, {"x-extra", "two"}};
  EXPECT_EQ((*part)->headers().fields(), want);
  // The lookup ignores case and returns the first match, hence "one" although a second field of
  // that name follows.
  EXPECT_EQ((*part)->headers().Get("X-EXTRA"), "one");
  // A part without a Content-Type gives an empty string; no default type is filled in.
  EXPECT_EQ((*part)->ContentType(), "");
}

}  // namespace
}  // namespace kivo::http
