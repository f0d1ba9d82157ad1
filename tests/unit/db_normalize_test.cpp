// Tag normalisation, the search index's query and the Unicode pieces under
// them.
#include <gtest/gtest.h>

#include <string>

#include "db/db.h"
#include "db/search_index.h"
#include "db/unicode.h"

namespace kivo::db {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(NormalizeTag, FollowsTheFiveSteps) {
  const Case cases[] = {
      {"  Hello World  ", "hello-world"},
      {"3D Print", "3d-print"},
      {"R&D Notes", "rd-notes"},
      {"--Draft--", "draft"},
      {"snake_case", "snakecase"},
      {"Rev. 2", "rev-2"},
      {"a - b", "a---b"},
      {"a  b", "a--b"},
      {"Caf\u00e9", "caf"},
      {"tab\there", "tabhere"},
      {"line\nbreak", "linebreak"},
      {"no\u00a0break", "nobreak"},  // no-break space is removed, not "-"
      {"!!!", ""},
      {"  - -  ", ""},
      {"", ""},
      {"already-fine-42", "already-fine-42"},
      // Lower-casing comes before the filter, by the Unicode simple mapping.
      {"\u212aelvin", "kelvin"},      // KELVIN SIGN
      {"\u0130stanbul", "istanbul"},  // capital I with dot: simple mapping "i"
      {"\u0391\u0392\u0393", ""},     // Greek letters lower-case but stay non-ASCII
      {"\uff21\uff22", ""},           // full-width A B become full-width a b
      // Unicode white space at both ends goes before spaces turn into "-".
      {"\u3000Tag\u2003", "tag"},
      {"\u00a0 x \u00a0", "x"},
      {"a\u2009b", "ab"},  // inner thin space removed
      {"\xff"
       "ok\xc3",
       "ok"},  // invalid UTF-8 bytes are removed
      {"A B-C", "a-b-c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeTag(c.in), c.want) << "input: \"" << c.in << "\"";
  }
}

TEST(Unicode, SimpleLowerCaseMapping) {
  const Case cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"\u00c0\u00d6\u00d8\u00de", "\u00e0\u00f6\u00f8\u00fe"},  // Latin-1
      {"\u00d7\u00df\u00ff", "\u00d7\u00df\u00ff"},              // sign, sharp s, y-diaeresis stay
      {"\u0100\u0102\u012e\u0178", "\u0101\u0103\u012f\u00ff"},  // Extended-A
      {"\u0139\u0147\u0179\u017d", "\u013a\u0148\u017a\u017e"},  // odd-even pairs
      {"\u0130\u0131", "i\u0131"},  // dotted capital I; dotless i is lower already
      {"\u0181\u0186\u01c4\u01c5\u01c6", "\u0253\u0254\u01c6\u01c6\u01c6"},  // Extended-B
      {"\u01f6\u0220\u023a\u0243", "\u0195\u019e\u2c65\u0180"},
      {"\u0391\u03a3\u03a9\u0386\u038f", "\u03b1\u03c3\u03c9\u03ac\u03ce"},  // Greek
      {"\u03a2", "\u03a2"},  // unassigned gap in the Greek capitals
      {"\u0401\u0416\u042f\u0460\u04c0", "\u0451\u0436\u044f\u0461\u04cf"},  // Cyrillic
      {"\u0531\u0556", "\u0561\u0586"},                                      // Armenian
      {"\u212a\u2126\u212b", "k\u03c9\u00e5"},       // Kelvin, Ohm, Angstrom signs
      {"\u1e9e\u1e00\u1f08", "\u00df\u1e01\u1f00"},  // capital sharp s, Latin/Greek ext.
      {"\xff\xc3", "\xff\xc3"},                      // invalid bytes pass through
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerSimple(c.in), c.want) << "input: \"" << c.in << "\"";
  }
}

TEST(Unicode, TrimsWhiteSpaceAtBothEndsOnly) {
  const Case cases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\u0085\u00a0\u1680x\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "x"},
      {"a \u00a0b", "a \u00a0b"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\xa0x", "\xa0x"},                  // a lone continuation byte is not
      {"   ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(TrimUnicodeSpace(c.in)), c.want) << "input: \"" << c.in << "\"";
  }
}

// The literal pieces of three or more code points become quoted phrases;
// anything the index could not serve exactly as LIKE does gives "" (scan).
TEST(SearchIndexQuery, QuotesLongPiecesAndGivesUpWhereTheIndexCannotServe) {
  const Case cases[] = {
      {"abc", R"("abc")"},
      {"Photo 2024", R"("Photo 2024")"},
      {"ab", ""},
      {"a", ""},
      {"%", ""},
      {"ab%cd_ef", ""},                   // every piece too short
      {"holiday%ph_to", R"("holiday")"},  // short pieces dropped
      {"%abc%def_ghi%", R"("abc" AND "def" AND "ghi")"},
      {"50%", ""},
      {"___abc___", R"("abc")"},
      {"say \"hi\"", R"("say ""hi""")"},  // quotes doubled
      {"a*b(c) NEAR x:y -z ^AND", R"("a*b(c) NEAR x:y -z ^AND")"},
      {"\u00e9\u00e9", ""},  // two code points, four bytes
      {"\u00e9t\u00e9", "\"\u00e9t\u00e9\""},
      {"\U0001F600 p", "\"\U0001F600 p\""},
      {"\xff\xfe"
       "abc",
       ""},  // not UTF-8: scan
      {"ab\xc3", ""},
      {std::string("abc\0def", 7), ""},  // LIKE stops at the NUL: scan
      // Bounded: four phrases at most, each cut to 32 code points.
      {"aaa%bbb%ccc%ddd%eee", R"("aaa" AND "bbb" AND "ccc" AND "ddd")"},
      {std::string(50000, 'x'), "\"" + std::string(32, 'x') + "\""},
      {std::string(31, 'x') + "\u00e9\u00e9", "\"" + std::string(31, 'x') + "\u00e9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchIndexQuery(c.in), c.want) << "input: \"" << c.in << "\"";
  }
}

TEST(Unicode, WellFormedUtf8AndCodePointCount) {
  struct Count {
    std::string in;
    bool valid;
    size_t code_points;
  };
  const Count cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"\u00e9\u20ac\U0001F600", true, 3},
      {"\xc3", false, 1},   // truncated
      {"\xc3(", false, 2},  // missing continuation
      {"\x80"
       "a",
       false, 2},                      // stray continuation
      {"\xc0\xaf", false, 2},          // overlong "/"
      {"\xed\xa0\x80", false, 3},      // surrogate
      {"\xf4\x90\x80\x80", false, 4},  // past U+10FFFF
  };
  for (const Count& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << "input: \"" << c.in << "\"";
    EXPECT_EQ(CodePointCount(c.in), c.code_points) << "input: \"" << c.in << "\"";
  }
}

}  // namespace
}  // namespace kivo::db
