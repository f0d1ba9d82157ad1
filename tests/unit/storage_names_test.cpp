/*
 * Checks the functions that build the names of stored files and those that read such names back.
 * The makers are compared with fixed strings, because files already on disk bear these names and a
 * changed format would orphan them. The parsers are then run on what the makers give, and on near
 * misses that they must refuse. Reading a pending name needs a callback that says which ids are
 * assets, since the name alone can be split in more than one way.
 */
#include "storage/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace kivo::storage {
namespace {

// Contains dashes but no "-v", so unlike the other id used below it leaves no doubt where the
// version starts.
constexpr std::string_view kUuid = "0b6c1f4e-2a7d-4c1e-9a53-7f0e8d2c4b11";

// The bytes of every name, as files already on disk carry them.
TEST(StorageNames, MakersGiveTheStoredNames) {
  struct Case {
    std::string_view name;
    int64_t version;
    std::string_view current, copy, pending;
  };
  // Only the extension of the given name is kept, from its last dot on: a.tar.gz gives .gz, and a
  // lone final dot stays. Both kinds of slash end a directory part, so the dot in dir.d/readme
  // does not count. Where a version is present it goes before the extension.
  const Case cases[] = {
      {"Photo.JPG", 3, "ID.JPG", "ID-v3.JPG", ".pending-ID-v3.JPG"},
      {"a.tar.gz", 12, "ID.gz", "ID-v12.gz", ".pending-ID-v12.gz"},
      {"README", 1, "ID", "ID-v1", ".pending-ID-v1"},
      {"photo.", 1, "ID.", "ID-v1.", ".pending-ID-v1."},
      {".profile", 9, "ID.profile", "ID-v9.profile", ".pending-ID-v9.profile"},
      {"dir.d/readme", 2, "ID", "ID-v2", ".pending-ID-v2"},
      {"folder.png\\file", 2, "ID", "ID-v2", ".pending-ID-v2"},
      {"ID-v7.png", 8, "ID.png", "ID-v8.png", ".pending-ID-v8.png"},  // a stored name
      {"x.png", INT64_MAX, "ID.png", "ID-v9223372036854775807.png",
       ".pending-ID-v9223372036854775807.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrentName("ID", c.name), c.current) << c.name;
    EXPECT_EQ(VersionName("ID", c.version, c.name), c.copy) << c.name;
    EXPECT_EQ(PendingName("ID", c.version, c.name), c.pending) << c.name;
  }
  EXPECT_EQ(TempName("ID", "u-1"), ".tmp-ID-u-1");
  EXPECT_EQ(ThumbName("ID"), "ID.jpg");
  // With a version the thumbnail gets a name of its own for each version. The extension is .jpg
  // either way.
  EXPECT_EQ(ThumbName("ID", 12), "ID-v12.jpg");
}

TEST(StorageNames, EachParserReadsBackWhatItsMakerGives) {
  const std::string ids[] = {std::string(kUuid), "abc-v2"};  // an id may hold "-v"
  const std::string_view names[] = {"a.png", "README", "x.tar.GZ", "photo.", ".profile"};
  const int64_t versions[] = {0, 1, 42, 999999999999999999};  // up to 18 digits
  for (const auto& id : ids) {
    // Tells the parser which split is right. For the id abc-v2, ".pending-abc-v2-v42.png" could
    // mean version 2 of abc or version 42 of abc-v2; as only the full id is accepted here, the
    // second is found.
    auto is_asset = [&](std::string_view candidate) { return candidate == id; };
    for (auto name : names) {
      for (int64_t v : versions) {
        const std::string pending = PendingName(id, v, name);
        auto parsed = ParsePendingName(pending, is_asset);
        ASSERT_TRUE(parsed) << pending;
        EXPECT_EQ(parsed->id, id) << pending;
        EXPECT_EQ(parsed->version, v) << pending;
        // The pending name alone is enough to derive the name the file will finally have, without
        // the name of the upload.
        EXPECT_EQ(parsed->current_name, CurrentName(id, name)) << pending;

        const std::string copy = VersionName(id, v, name);
        EXPECT_TRUE(IsVersionCopyOf(copy, id)) << copy;
        // The kinds must not overlap, or a file of one kind could be treated as another.
        EXPECT_FALSE(IsPendingName(copy) || IsTempName(copy)) << copy;
        EXPECT_FALSE(IsTempName(pending)) << pending;
      }
      EXPECT_FALSE(IsVersionCopyOf(CurrentName(id, name), id)) << name;
      EXPECT_FALSE(ParsePendingName(CurrentName(id, name), is_asset)) << name;
    }
    const std::string temp = TempName(id, kUuid);
    EXPECT_TRUE(IsTempName(temp)) << temp;
    EXPECT_FALSE(IsPendingName(temp) || IsVersionCopyOf(temp, id)) << temp;
    EXPECT_FALSE(ParsePendingName(temp, is_asset)) << temp;
  }
}

TEST(StorageNames, VersionCopiesOfOneAssetOnly) {
  // A copy is the id, "-v", at least one digit and at most one extension, which may be just a dot.
  // Leading zeros are accepted, a capital V is not. The name id-v1.tar.gz is refused, as the
  // makers keep only the last extension.
  const std::pair<std::string_view, bool> cases[] = {
      {"id-v1.png", true},
      {"id-v12.nc", true},
      {"id-v3", true},
      {"id-v7.PNG", true},
      {"id-v007.png", true},
      {"id-v1.", true},
      {"id-v99999999999999999999.png", true},  // any number of digits
      {"id.png", false},
      {"id-vx.png", false},
      {"other-v1.png", false},
      {"id-v.png", false},
      {"idx-v1.png", false},
      {"id-v1.tar.gz", false},
      {"id-v1png", false},
      {".pending-id-v1.png", false},
      {"id-V1.png", false},
      {"", false},
  };
  for (const auto& [file, copy] : cases) EXPECT_EQ(IsVersionCopyOf(file, "id"), copy) << file;
  EXPECT_FALSE(IsVersionCopyOf("-v1.png", ""));  // an empty id has no copies
}

TEST(StorageNames, PendingNamesThatNameNoAsset) {
  // Both abc and abc-v2 are assets, which makes the split of the name tested further down truly
  // ambiguous.
  const std::set<std::string_view> assets = {"ID", "abc", "abc-v2"};
  auto is_asset = [&](std::string_view id) { return assets.contains(id); };
  // Among these are a missing first dot, no version, no digits, an id that is no asset, an empty
  // id, another prefix and a missing dash before the version.
  const std::string_view refused[] = {
      "pending-ID-v1.png",  ".pending-ID.png",       ".pending-ID-v.png",
      ".pending-ID-vx.png", ".pending-OTHER-v1.png", ".pending--v1.png",
      ".tmp-ID-v1.png",     ".pending-IDv1.png",     "",
  };
  for (auto file : refused) EXPECT_FALSE(ParsePendingName(file, is_asset)) << file;

  // The first split that names an asset wins, whatever follows it.
  auto first = ParsePendingName(".pending-abc-v2-v7.gz", is_asset);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "abc");
  EXPECT_EQ(first->version, 2);
  // After abc and version 2 the rest is "-v7.gz", which is put behind the id as it stands.
  EXPECT_EQ(first->current_name, "abc-v7.gz");
  // A number over 18 digits leaves digits in the name, which then matches
  // no current name.
  auto long_number = ParsePendingName(PendingName("ID", INT64_MAX, "x.png"), is_asset);
  ASSERT_TRUE(long_number);
  // The largest version has 19 digits. The first 18 are read as the number, and the last one, 7,
  // stays in front of .png.
  EXPECT_EQ(long_number->version, 922337203685477580);
  EXPECT_EQ(long_number->current_name, "ID7.png");
}

}  // namespace
}  // namespace kivo::storage
