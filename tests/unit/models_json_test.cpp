// The records' JSON shape as the API writes it: keys in field order, and
// the three lists of an asset built in memory (never read back) absent.
#include <gtest/gtest.h>

#include <string>

#include "http/reply.h"
#include "models/models.h"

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
  EXPECT_NE(http::EncodeJSON(Json(a)).find(R"("tags":[],"project_ids":["p"],"linked_asset_ids":null)"),
            std::string::npos);
}

TEST(ModelsJson, UnresolvedNoteWritesFalse) {
  AssetNote n{"n", "a", "", false, "t", "t"};
  EXPECT_EQ(http::EncodeJSON(Json(n)),
            R"({"id":"n","asset_id":"a","body":"","resolved":false,"created_at":"t","updated_at":"t"})");
}

}  // namespace
}  // namespace kivo::models
