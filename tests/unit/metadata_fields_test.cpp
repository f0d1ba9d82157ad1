// Fields: what is kept, what is left out, and the JSON they make.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "metadata/fields.h"
#include "metadata/metadata.h"

namespace kivo::metadata {
namespace {

// Checks how metadata values are cleaned and held: CleanText trims text and makes it valid UTF-8,
// and Fields drops values that say nothing and keeps one entry for each name. The last test goes
// through ReadMetadata with files it can't read, and expects empty fields and a reason in problem.
TEST(MetadataFieldsTest, CleanText) {
  // Each byte that is not valid UTF-8 becomes its own U+FFFD (ef bf bd), so the encoded surrogate
  // ed a0 80 gives three and the cut-off e2 82 gives two.
  const std::pair<std::string, std::string> cases[] = {
      {"Nikon", "Nikon"},
      {"  padded \0\0", "padded"},
      {"tab\there\nline", "tab here line"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\x01\x02", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(CleanText(in), want) << in;
  }
  // Long texts are cut at a character boundary.
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\xc3\xa9";
  const std::string cut = CleanText(long_text);
  // The text is 2000 bytes of two-byte characters, so the exact size also relies on kMaxTextBytes
  // being even.
  EXPECT_EQ(cut.size(), kMaxTextBytes);
  EXPECT_EQ(CleanText(cut), cut);
}

TEST(MetadataFieldsTest, UnknownValuesAreAbsentAndNamesUnique) {
  Fields f;
  f.SetText("title", "first");
  f.SetReal("duration_s", std::numeric_limits<double>::quiet_NaN());
  f.SetReal("exposure_s", std::numeric_limits<double>::infinity());
  // One NaN component drops the whole vector, whereas a list loses just its blank items and is
  // left out when none remain.
  f.SetVec3("bbox_mm", {1, std::nan(""), 2});
  f.SetText("artist", " \n ");
  f.SetList("layers", {"", "  "});
  f.SetInt("pages", 3);
  f.SetText("title", "second");  // replaces in place
  f.SetVec3("size", {1, 2, 3});
  f.SetList("names", {"a", "", "b\xff"});
  f.SetBool("closed", false);
  EXPECT_EQ(
      f.ToJson().dump(),
      R"({"closed":false,"names":["a","b�"],"pages":3,"size":[1.0,2.0,3.0],"title":"second"})");
  ASSERT_EQ(f.size(), 5u);
  // entries() keeps the order of first setting, while the JSON above is sorted by name.
  EXPECT_EQ(f.entries()[0].first, "title");
  EXPECT_EQ(f.Real("pages"), 3.0);  // an integer reads as a real
  EXPECT_EQ(f.Int("title"), std::nullopt);
}

TEST(MetadataFieldsTest, UnknownExtensionsAndMissingFiles) {
  struct Case {
    std::string path, extension, problem_start;
  };
  const Case cases[] = {
      {"/etc/hostname", ".docx", "no reader for \".docx\""},
      {"/nonexistent/model.stl", "stl", "open: no such file"},
      {"/tmp", "stl", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    Reading r = ReadMetadata(c.path, c.extension);
    EXPECT_TRUE(r.fields.empty());
    EXPECT_TRUE(r.problem.starts_with(c.problem_start)) << r.problem;
  }
  // A leading dot and upper case make no difference to the lookup.
  EXPECT_TRUE(HasReader(".JPG"));
  EXPECT_TRUE(HasReader("3mf"));
  EXPECT_FALSE(HasReader(".docx"));
  EXPECT_FALSE(HasReader(""));
}

}  // namespace
}  // namespace kivo::metadata
