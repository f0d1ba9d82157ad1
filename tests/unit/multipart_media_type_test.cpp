// Media-type parsing, the form's boundary and file-name reduction.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/multipart.h"

namespace kivo::http {
namespace {

using Params = std::map<std::string, std::string>;

// The expected values show what callers may rely on: type and parameter names in lower case,
// values without quotes or escapes, and extended or continued forms filed under the plain name, so
// "filename*" turns up as "filename".
TEST(ParseMediaType, AcceptsWhatBrowsersAndCurlSend) {
  struct Case {
    std::string input;
    std::string type;
    Params params;
  };
  // Continuations are joined by their number, not by their place in the header: filename*1="b.png"
  // before filename*0="a" gives "ab.png". In an extended value the charset and language come
  // before the two quotes and percent escapes after them, so %E2%82%AC decodes to the three bytes
  // of the euro sign.
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryx7Yw",
       "multipart/form-data",
       {{"boundary", "----WebKitFormBoundaryx7Yw"}}},
      {"Multipart/Form-Data ;  BOUNDARY = \"a b:c\"",
       "multipart/form-data",
       {{"boundary", "a b:c"}}},
      {"text/plain;charset=utf-8;", "text/plain", {{"charset", "utf-8"}}},
      {"form-data; name=\"file\"; filename=\"a\\\"b.png\"",
       "form-data",
       {{"name", "file"}, {"filename", "a\"b.png"}}},
      // A backslash escapes only separators; before a letter it is literal,
      // as old browsers send Windows paths.
      {"form-data; filename=\"C:\\x\\a.png\"", "form-data", {{"filename", "C:\\x\\a.png"}}},
      {"form-data; filename=\"a\\\\b\"", "form-data", {{"filename", "a\\b"}}},
      {"form-data; name=\"\"", "form-data", {{"name", ""}}},
      // Browsers send non-ASCII file names as raw UTF-8.
      {"form-data; filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"",
       "form-data",
       {{"filename", "r\xC3\xA9sum\xC3\xA9.pdf"}}},
      // The extended form wins over the plain one, whatever the order.
      {"attachment; filename=\"x.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt",
       "attachment",
       {{"filename", "\xE2\x82\xAC rates.txt"}}},
      {"attachment; filename*=utf-8'en'a.txt; filename=\"x.txt\"",
       "attachment",
       {{"filename", "a.txt"}}},
      // Unknown charsets and bad escapes leave the plain value in place.
      {"attachment; filename*=ISO-8859-1''%E9.txt; filename=\"e.txt\"",
       "attachment",
       {{"filename", "e.txt"}}},
      {"attachment; filename*=UTF-8''%G1.txt; filename=\"e.txt\"",
       "attachment",
       {{"filename", "e.txt"}}},
      // A decoded control character would cut a path short: not taken.
      {"attachment; filename*=UTF-8''a%00.png; filename=\"safe.png\"",
       "attachment",
       {{"filename", "safe.png"}}},
      // Continuations, plain and encoded.
      {"attachment; filename*1=\"b.png\"; filename*0=\"a\"",
       "attachment",
       {{"filename", "ab.png"}}},
      {"attachment; filename*0*=UTF-8''%C3%A9; filename*1=\".txt\"",
       "attachment",
       {{"filename", "\xC3\xA9.txt"}}},
  };
  for (const auto& c : cases) {
    auto got = ParseMediaType(c.input);
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message();
    EXPECT_EQ(got->type, c.type) << c.input;
    // Copying into a map makes the order of the parameters irrelevant, while comparing whole maps
    // still catches one too many, such as a "filename*" left beside "filename".
    EXPECT_EQ(Params(got->params.begin(), got->params.end()), c.params) << c.input;
  }
}

TEST(ParseMediaType, RejectsMalformedValues) {
  // One trailing semicolon is accepted in the test above, but an empty parameter between two, as
  // in "text/plain; ;", is not. Duplicates are found regardless of case, so a=1 and A=2 clash even
  // though their values differ.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no media type"},
      {"; boundary=x", "no media type"},
      {"text/", "expected token after slash"},
      {"text plain", "expected slash after first token"},
      {"text/plain/x", "unexpected content after media subtype"},
      {"text/plain; charset", "invalid media parameter"},
      {"text/plain; =x", "invalid media parameter"},
      {"text/plain; a=b c", "invalid media parameter"},
      {"text/plain; a=\"unterminated", "invalid media parameter"},
      {"text/plain; a=\"line\r\nbreak\"", "invalid media parameter"},
      {"text/plain; a=", "invalid media parameter"},
      {"text/plain; ;", "invalid media parameter"},
      {"text/plain; a=1; A=2", "duplicate parameter name"},
      {"text/plain; a*=x; a*=y", "duplicate parameter name"},
  };
  for (const auto& [input, message] : cases) {
    auto got = ParseMediaType(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message(), message) << input;
  }
}

TEST(FormBoundary, GivesTheBoundaryOrSaysWhy) {
  // The length limit is tested from both sides: 70 characters pass and 71 are invalid. An empty
  // boundary is reported as missing, not as invalid, and a parameter that can't be parsed gives
  // the same message as a wrong media type.
  const std::pair<std::string, std::string> cases[] = {
      {"multipart/form-data; boundary=xyz", "xyz"},
      {"multipart/form-data; charset=utf-8; boundary=\"--a'b\"", "--a'b"},
      {std::string("multipart/form-data; boundary=") + std::string(70, 'b'), std::string(70, 'b')},
      {"", "error: request Content-Type isn't multipart/form-data"},
      {"application/x-www-form-urlencoded",
       "error: request Content-Type isn't multipart/form-data"},
      {"multipart/mixed; boundary=x", "error: request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; boundary", "error: request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "error: no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=\"\"", "error: no multipart boundary param in Content-Type"},
      {std::string("multipart/form-data; boundary=") + std::string(71, 'b'),
       "error: invalid multipart boundary"},
  };
  for (const auto& [input, want] : cases) {
    auto got = FormBoundary(input);
    // Putting "error: " before a failure's message lets a single column of the table hold either
    // result.
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), want) << input;
  }
}

TEST(BaseFileName, KeepsOnlyTheLastPathElement) {
  // Slash and backslash both separate, whichever system the name came from, so a mixed path such
  // as dir/sub\mixed/name.tar.gz is cut at its last separator of either kind. The elements "." and
  // ".." name directories and reduce to nothing, whereas "..." and ".hidden" are ordinary names. A
  // caller must therefore be ready for an empty result from input that wasn't empty.
  const std::pair<std::string, std::string> cases[] = {
      {"a.png", "a.png"},
      {"C:\\x\\a.png", "a.png"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"dir/sub\\mixed/name.tar.gz", "name.tar.gz"},
      {"dir/", ""},
      {"..", ""},
      {".", ""},
      {"a/..", ""},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"", ""},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(BaseFileName(input), want) << input;
}

}  // namespace
}  // namespace kivo::http
