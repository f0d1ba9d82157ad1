// The records' JSON shape as the API writes it: keys in field order, and
// the three lists of an asset built in memory (never read back) absent.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "http/reply.h"
#include "models/models.h"
#include "util/json_text.h"

namespace kivo::models {
namespace {

using Json = nlohmann::ordered_json;

TEST(ModelsJson, AssetBuiltInMemoryWritesItsListsAsNull) {
  Asset a;
  a.ID = "id1";
  a.Filename = "id1.png";
  a.OriginalName = "pic.png";
  a.MimeType = "image/png";
  a.Category = "image";
  a.Size = 5000000000;  // past 32 bits
  a.Version = 1;
  a.Liked = -1;
  a.CreatedAt = "2024-05-01T12:34:56Z";
  a.UpdatedAt = a.CreatedAt;
  EXPECT_EQ(http::EncodeJSON(Json(a)),
            R"({"id":"id1","filename":"id1.png","original_name":"pic.png",)"
            R"("mime_type":"image/png","category":"image","size":5000000000,)"
            R"("description":"","license":"","source":"","version":1,"liked":-1,)"
            R"("thumbnail":"","tags":null,"project_ids":null,"linked_asset_ids":null,)"
            R"("created_at":"2024-05-01T12:34:56Z","updated_at":"2024-05-01T12:34:56Z"})");

  // Present lists are arrays, an empty one included.
  a.Tags = std::vector<std::string>{};
  a.ProjectIDs = std::vector<std::string>{"p"};
  EXPECT_NE(
      http::EncodeJSON(Json(a)).find(R"("tags":[],"project_ids":["p"],"linked_asset_ids":null)"),
      std::string::npos);
}

TEST(ModelsJson, UnresolvedNoteWritesFalse) {
  AssetNote n{"n", "a", "", false, "t", "t"};
  EXPECT_EQ(
      http::EncodeJSON(Json(n)),
      R"({"id":"n","asset_id":"a","body":"","resolved":false,"created_at":"t","updated_at":"t"})");
}

// The direct writer must give exactly the bytes of the document path, for
// every string: escapes, markup characters, line separators and each kind
// of malformed UTF-8.
TEST(ModelsJson, DirectStringWriterMatchesTheDocumentEncoding) {
  const std::string cases[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f end") + std::string(1, '\0') + "x",
      "<script>&amp;</script>",
      "line\xE2\x80\xA8sep\xE2\x80\xA9para \xE2\x80\xAA",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "lone \x80 \xBF \xC0\xAF \xC1 \xF5 \xFF",  // never valid
      "overlong \xE0\x80\xAF \xF0\x80\x80\xAF",  // cut at the second byte
      "surrogate \xED\xA0\x80 above \xF4\x90\x80\x80",
      "cut \xE2\x82 mid \xF0\x9F\x98 x",
      "ends cut \xF0\x9F\x98",
      "ends lead \xC3",
      "cut then markup \xE2<",
  };
  auto direct = [](const std::string& s) {
    std::string out;
    AppendJSONString(out, s);
    return out;
  };
  for (const std::string& s : cases) {
    EXPECT_EQ(direct(s), http::EncodeJSON(Json(s))) << "for " << testing::PrintToString(s);
  }
  // Random bytes, weighted towards the interesting ones.
  std::mt19937 rng(7);
  const std::string alphabet =
      "a<>&\"\\\n\x01\x7f\x80\x9f\xa0\xa8\xbf\xc2\xc3\xe0\xe2\xed\xef\xf0\xf4\xf5\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 12, 'x');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(direct(s), http::EncodeJSON(Json(s))) << "for " << testing::PrintToString(s);
  }
}

TEST(ModelsJson, DirectAssetWriterMatchesTheDocumentEncoding) {
  Asset a;
  a.ID = "id<1>";
  a.Filename = "id1.png";
  a.OriginalName = "caf\xC3\xA9 & \"quotes\".png";
  a.MimeType = "image/png";
  a.Category = "image";
  a.Size = -9223372036854775807 - 1;
  a.Description = "two\nlines \xFF";
  a.Version = 12;
  a.Liked = 1;
  a.CreatedAt = "2024-05-01T12:34:56Z";
  a.UpdatedAt = "2024-05-02T00:00:00Z";
  const std::optional<std::vector<std::string>> lists[] = {
      std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"x", "<y>", ""}};
  for (const auto& tags : lists) {
    for (const auto& projects : lists) {
      a.Tags = tags;
      a.ProjectIDs = projects;
      a.LinkedAssetIDs = tags ? std::nullopt : projects;
      std::string out;
      AppendJSON(out, a);
      EXPECT_EQ(out, http::EncodeJSON(Json(a)));
    }
  }
}

}  // namespace
}  // namespace kivo::models
