/*
 * Turns records into JSON in two ways. The to_json functions fill an ordered document, whose keys
 * come out in the order they are first assigned, so moving an assignment changes the output. For
 * assets, AppendJSON writes the text straight into a string, with AppendList as the textual
 * counterpart of ListOrNull.
 */
#include "models/models.h"

#include "util/json_text.h"

namespace kivo::models {
namespace {

using Json = nlohmann::ordered_json;

// An absent list is null; a present one, even empty, is an array.
Json ListOrNull(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  // Parentheses matter: with braces the library may take the list as a single element and give
  // [["a"]] instead of ["a"].
  return Json(*list);
}

void AppendList(std::string& out, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list->size(); ++i) {
    // The comma goes before each element but the first, so two elements give ["a","b"] and an
    // empty list leaves just [].
    if (i > 0) out += ',';
    AppendJSONString(out, (*list)[i]);
  }
  out += ']';
}

}  // namespace

void to_json(Json& j, const Asset& a) {
  // Starting from a fresh object drops any keys j already held, which would otherwise keep their
  // earlier places in the order.
  j = Json::object();
  j["id"] = a.ID;
  j["filename"] = a.Filename;
  j["original_name"] = a.OriginalName;
  j["mime_type"] = a.MimeType;
  j["category"] = a.Category;
  j["size"] = a.Size;
  j["description"] = a.Description;
  j["license"] = a.License;
  j["source"] = a.Source;
  j["version"] = a.Version;
  j["liked"] = a.Liked;
  j["thumbnail"] = a.Thumbnail;
  j["tags"] = ListOrNull(a.Tags);
  j["project_ids"] = ListOrNull(a.ProjectIDs);
  j["linked_asset_ids"] = ListOrNull(a.LinkedAssetIDs);
  j["created_at"] = a.CreatedAt;
  j["updated_at"] = a.UpdatedAt;
}

// Keys and order as to_json above; keep the two in step (the unit tests
// compare them on varied records).
void AppendJSON(std::string& out, const Asset& a) {
  // Appends without clearing out, so a caller can write records one after another with its own
  // separators. Each later key brings its own leading comma, which leaves none before the closing
  // brace.
  out += "{\"id\":";
  AppendJSONString(out, a.ID);
  out += ",\"filename\":";
  AppendJSONString(out, a.Filename);
  out += ",\"original_name\":";
  AppendJSONString(out, a.OriginalName);
  out += ",\"mime_type\":";
  AppendJSONString(out, a.MimeType);
  out += ",\"category\":";
  AppendJSONString(out, a.Category);
  out += ",\"size\":";
  AppendJSONInt(out, a.Size);
  out += ",\"description\":";
  AppendJSONString(out, a.Description);
  out += ",\"license\":";
  AppendJSONString(out, a.License);
  out += ",\"source\":";
  AppendJSONString(out, a.Source);
  out += ",\"version\":";
  AppendJSONInt(out, a.Version);
  out += ",\"liked\":";
  // Written as a number, not a boolean, because -1 is one of its values.
  AppendJSONInt(out, a.Liked);
  out += ",\"thumbnail\":";
  AppendJSONString(out, a.Thumbnail);
  out += ",\"tags\":";
  AppendList(out, a.Tags);
  out += ",\"project_ids\":";
  AppendList(out, a.ProjectIDs);
  out += ",\"linked_asset_ids\":";
  AppendList(out, a.LinkedAssetIDs);
  out += ",\"created_at\":";
  AppendJSONString(out, a.CreatedAt);
  out += ",\"updated_at\":";
  AppendJSONString(out, a.UpdatedAt);
  out += '}';
}

void to_json(Json& j, const Project& p) {
  j = Json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["description"] = p.Description;
  j["created_at"] = p.CreatedAt;
}

void to_json(Json& j, const AssetNote& n) {
  j = Json::object();
  j["id"] = n.ID;
  j["asset_id"] = n.AssetID;
  j["body"] = n.Body;
  // A bool, so it comes out as true or false, unlike an asset's numeric liked.
  j["resolved"] = n.Resolved;
  j["created_at"] = n.CreatedAt;
  j["updated_at"] = n.UpdatedAt;
}

void to_json(Json& j, const AssetDistribution& d) {
  j = Json::object();
  j["id"] = d.ID;
  j["asset_id"] = d.AssetID;
  j["url"] = d.URL;
  j["label"] = d.Label;
  j["created_at"] = d.CreatedAt;
}

void to_json(Json& j, const AssetVersion& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["asset_id"] = v.AssetID;
  j["version"] = v.Version;
  j["filename"] = v.Filename;
  j["original_name"] = v.OriginalName;
  j["mime_type"] = v.MimeType;
  j["size"] = v.Size;
  j["created_at"] = v.CreatedAt;
}

}  // namespace kivo::models
