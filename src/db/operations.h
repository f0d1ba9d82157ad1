// The catalogue's operations, each written once on db/backend.h and run by
// every backend: SQLite's functions of db/db.h and PgCatalogue both call
// these. Each keeps the contract of its namesake in db/db.h, its errors
// and their contexts included. Those that take a Session run on the
// connection the caller holds (in its snapshot or its transaction, if any)
// and neither begin nor commit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/backend.h"
#include "db/catalogue.h"
#include "models/models.h"

namespace kivo::db::ops {

// ---- One asset read whole
Result<std::optional<std::vector<std::string>>> TagsForAsset(Session& s,
                                                             const std::string& asset_id);
// Three outcomes reach the caller: an error, an empty optional, or a vector that may itself hold
// nothing. Testing the Result rules out only the error; the optional inside needs its own test
// before the vector is read.
Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(Session& s,
                                                                     const std::string& asset_id);
Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(Session& s,
                                                               const std::string& asset_id);
Result<std::optional<models::Asset>> GetAsset(Session& s, const std::string& id);
// The first argument picks the overload. A caller already holding a Session passes that, so the
// read runs on its connection and sees its snapshot or its transaction's own writes.
Result<std::optional<models::Asset>> GetAsset(Backend& b, const std::string& id);

// ---- Links
Status LinkAssets(Backend& b, const std::string& id, const std::string& other_id);
Status UnlinkAssets(Backend& b, const std::string& id, const std::string& other_id);
Result<std::vector<models::Asset>> LinkedAssets(Backend& b, const std::string& asset_id);

// ---- Notes
Status InsertAssetNote(Backend& b, models::AssetNote& n);
Result<std::vector<models::AssetNote>> ListAssetNotes(Backend& b, const std::string& asset_id);
// An absent optional is a different argument from an empty body or a resolved of false, so the
// caller must pass nullopt, not a blank value, for a field it has nothing to say about.
Status UpdateAssetNote(Backend& b, const std::string& asset_id, const std::string& note_id,
                       const std::optional<std::string>& body, std::optional<bool> resolved);
Status DeleteAssetNote(Backend& b, const std::string& asset_id, const std::string& note_id);

// ---- Distributions
Status InsertAssetDistribution(Backend& b, models::AssetDistribution& d);
Result<std::vector<models::AssetDistribution>> ListAssetDistributions(Backend& b,
                                                                      const std::string& asset_id);
Status DeleteAssetDistribution(Backend& b, const std::string& asset_id,
                               const std::string& distribution_id);

// ---- Tags and projects
Result<std::optional<std::vector<std::string>>> ListTags(Backend& b);
// Takes the record by non-const reference, so it needs a named object, and the caller should
// expect its fields may differ after the call.
Status InsertProject(Backend& b, models::Project& p);
Result<std::optional<std::vector<models::Project>>> ListProjects(Backend& b);
// The vector is not wrapped in an optional as in ListProjects, so an empty one is the only form
// that no counts can take.
Result<std::vector<ProjectCount>> CountProjectMembers(Backend& b);
Status RenameProject(Backend& b, const std::string& id, const std::string& name);
Status DeleteProject(Backend& b, const std::string& id);

// ---- Editing an asset
Status UpdateAssetMeta(Session& s, const std::string& id,
                       const std::optional<std::string>& description,
                       const std::optional<std::string>& license,
                       const std::optional<std::string>& source, std::optional<int64_t> liked);
// Neither begins nor commits, so tags, projects and metadata change together only if the caller
// holds one transaction around the calls.
Status SetAssetTags(Session& s, const std::string& asset_id,
                    const std::vector<std::string>& raw_names);
Status SetAssetProjects(Session& s, const std::string& asset_id,
                        const std::vector<std::string>& project_ids);
Result<std::optional<models::Asset>> UpdateAsset(Backend& b, const std::string& id,
                                                 const AssetChanges& changes);

// ---- Writes of one asset row
Status InsertAsset(Backend& b, models::Asset& a);
Status UpdateAssetCategory(Backend& b, const std::string& id, const std::string& category);
Status DeleteAsset(Backend& b, const std::string& id);
// Four strings and then two int64_t stand side by side, so swapped arguments still compile: size
// comes first, version last.
Status SetAssetCurrentFile(Backend& b, const std::string& id, const std::string& filename,
                           const std::string& original_name, const std::string& mime_type,
                           const std::string& category, int64_t size, int64_t version);
Status RaiseAssetVersion(Backend& b, const std::string& id, int64_t version);

// ---- Version records, and keeping the file store in step
Status InsertAssetVersion(Backend& b, models::AssetVersion& v);
Result<std::vector<models::AssetVersion>> ListAssetVersions(Backend& b,
                                                            const std::string& asset_id);
// An empty optional is a success without a record, apart from a failed read, which comes back as
// the error.
Result<std::optional<models::AssetVersion>> GetAssetVersion(Backend& b, const std::string& asset_id,
                                                            int64_t version);
Status DeleteAssetVersion(Backend& b, const std::string& asset_id, int64_t version);
// Only record can be written through its reference; next is const and stays as the caller built
// it.
Status CommitReplacement(Backend& b, models::AssetVersion& record, const models::Asset& next);
Result<CatalogueFiles> ListCatalogueFiles(Backend& b);

// ---- Listings (db/listing.h)
Result<AssetCursor> OpenAssetList(Backend& b, const AssetQuery& query, const ListPage& page);
// Takes ids by value: a caller done with its list can move it in and spare the copy.
Result<AssetCursor> OpenAssetsByID(Backend& b, std::vector<std::string> ids);
// Takes no ListPage and returns a vector, so all the assets it gives are in memory at once, where
// OpenAssetList hands back a cursor.
Result<std::optional<std::vector<models::Asset>>> ListAssets(Backend& b, const AssetQuery& query);
Status ReadAssetIndex(Backend& b, const AssetQuery& query, AssetIndexVisitor& visitor,
                      size_t scan_memberships_from = kScanMembershipsFrom);

}  // namespace kivo::db::ops
