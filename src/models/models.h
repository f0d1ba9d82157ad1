// The record types that the catalogue, the file store and the API exchange.
//
// Plain values: no invariants beyond what each field says, no behaviour.
// Each record writes itself to JSON (to_json, found by argument-dependent
// lookup) with lower-case keys in the order of its fields, so
// `http::writeJSON(200, asset)` and vectors of records just work.
//
// Lists that a read may leave absent are std::optional: nullopt is written
// as null, an empty vector as []. Which reads give an absent list and which
// an empty one is stated at each catalogue function (db/db.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kivo::models {

// One stored asset: a row of `assets` plus three lists read from the
// relation tables. The lists are filled only by GetAsset and ListAssets and
// ignored by every writing function; a record built in memory and never
// read back has all three absent.
struct Asset {
  std::string ID;            // random UUID, 36 characters
  std::string Filename;      // current file in the store: ID + extension
  std::string OriginalName;  // name under which the current file was uploaded
  std::string MimeType;
  std::string Category;  // category word of the file store
  int64_t Size = 0;      // bytes of the current file
  std::string Description;
  std::string License;
  std::string Source;
  int64_t Version = 0;  // current version number; a stored row starts at 1
  int64_t Liked = 0;    // -1 disliked, 0 neither, 1 liked
  std::string Thumbnail;
  // Tag names in byte order; absent when the asset has none.
  std::optional<std::vector<std::string>> Tags;
  // Project identifiers ordered by project name; [] when read back and the
  // asset is in no project.
  std::optional<std::vector<std::string>> ProjectIDs;
  // Linked asset identifiers in byte order; absent when there are none.
  std::optional<std::vector<std::string>> LinkedAssetIDs;
  std::string CreatedAt;  // RFC 3339, UTC, whole seconds, "Z"
  std::string UpdatedAt;
};

// A named group of assets. Name is unique, compared byte for byte.
struct Project {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string CreatedAt;
};

struct AssetNote {
  std::string ID;
  std::string AssetID;
  std::string Body;
  bool Resolved = false;
  std::string CreatedAt;
  std::string UpdatedAt;  // equals CreatedAt until the first change
};

// One place where an asset was published.
struct AssetDistribution {
  std::string ID;
  std::string AssetID;
  std::string URL;
  std::string Label;
  std::string CreatedAt;
};

// One earlier file of an asset: the copy that was current while the asset
// had version number Version.
struct AssetVersion {
  std::string ID;
  std::string AssetID;
  int64_t Version = 0;
  std::string Filename;  // "<asset id>-v<Version><ext>" in the store's files
  std::string OriginalName;
  std::string MimeType;
  int64_t Size = 0;
  std::string CreatedAt;
};

void to_json(nlohmann::ordered_json& j, const Asset& a);
void to_json(nlohmann::ordered_json& j, const Project& p);
void to_json(nlohmann::ordered_json& j, const AssetNote& n);
void to_json(nlohmann::ordered_json& j, const AssetDistribution& d);
void to_json(nlohmann::ordered_json& j, const AssetVersion& v);

// Appends the compact JSON text of a, byte for byte what http::EncodeJSON
// gives for to_json(a), without building a document: for listings too large
// to hold as one.
void AppendJSON(std::string& out, const Asset& a);

}  // namespace kivo::models
