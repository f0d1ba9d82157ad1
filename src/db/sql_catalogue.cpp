/*
 * Passes each catalogue call on to a function of db/operations.h, giving it the backend that the
 * concrete class returns from backend(). Results and errors come back unchanged, so wording,
 * defaults and checks of the arguments belong to those functions and not here. The one exception
 * is a search text that is too long: the two calls that take an AssetQuery refuse it themselves,
 * before backend() is even asked for. The class adds no fields, so no call here depends on an
 * earlier one through it.
 */
#include "db/sql_catalogue.h"

#include <utility>

#include "db/operations.h"

namespace kivo::db {

namespace {

// A search past the longest, refused in SQLite's words for a pattern past
// its limit.
Error TooLongSearch() {
  // Carries no prefix, because each caller wraps it with the name of its own operation.
  return Error("LIKE or GLOB pattern too complex");
}

}  // namespace

// The asset goes on by reference, so whatever the operation sets in it is seen by the caller.
Status SqlCatalogue::InsertAsset(models::Asset& a) {
  return ops::InsertAsset(backend(), a);
}

Result<std::optional<models::Asset>> SqlCatalogue::GetAsset(const std::string& id) {
  return ops::GetAsset(backend(), id);
}

Result<AssetCursor> SqlCatalogue::OpenAssetList(const AssetQuery& query, const ListPage& page) {
  // The limit counts bytes, not characters: "é" in UTF-8 uses up two. A search of exactly
  // MaxSearchBytes() still passes.
  if (query.search.size() > MaxSearchBytes()) return Fail(TooLongSearch().Wrap("list assets"));
  return ops::OpenAssetList(backend(), query, page);
}

Result<AssetCursor> SqlCatalogue::OpenAssetsByID(std::vector<std::string> ids) {
  // The list was taken by value, so moving it on spares a second copy and leaves the caller's own
  // argument alone.
  return ops::OpenAssetsByID(backend(), std::move(ids));
}

Status SqlCatalogue::ReadAssetIndex(const AssetQuery& query, AssetIndexVisitor& visitor) {
  // Must stay the same test as in OpenAssetList, or a search could be refused by one of the two
  // and accepted by the other.
  if (query.search.size() > MaxSearchBytes()) return Fail(TooLongSearch().Wrap("asset index"));
  return ops::ReadAssetIndex(backend(), query, visitor);
}

Result<std::optional<models::Asset>> SqlCatalogue::UpdateAsset(const std::string& id,
                                                               const AssetChanges& changes) {
  return ops::UpdateAsset(backend(), id, changes);
}

Status SqlCatalogue::UpdateAssetCategory(const std::string& id, const std::string& category) {
  return ops::UpdateAssetCategory(backend(), id, category);
}

Status SqlCatalogue::DeleteAsset(const std::string& id) {
  return ops::DeleteAsset(backend(), id);
}

// Absent and empty lists are different values of this type, and both pass through as they are.
Result<std::optional<std::vector<std::string>>> SqlCatalogue::ListTags() {
  return ops::ListTags(backend());
}

Status SqlCatalogue::InsertProject(models::Project& p) {
  return ops::InsertProject(backend(), p);
}

Result<std::optional<std::vector<models::Project>>> SqlCatalogue::ListProjects() {
  return ops::ListProjects(backend());
}

Result<std::vector<ProjectCount>> SqlCatalogue::CountProjectMembers() {
  return ops::CountProjectMembers(backend());
}

Status SqlCatalogue::RenameProject(const std::string& id, const std::string& name) {
  return ops::RenameProject(backend(), id, name);
}

Status SqlCatalogue::DeleteProject(const std::string& id) {
  return ops::DeleteProject(backend(), id);
}

// The two ids keep their order and are not compared here, so equal ids reach the operation too.
Status SqlCatalogue::LinkAssets(const std::string& id, const std::string& other_id) {
  return ops::LinkAssets(backend(), id, other_id);
}

Status SqlCatalogue::UnlinkAssets(const std::string& id, const std::string& other_id) {
  return ops::UnlinkAssets(backend(), id, other_id);
}

Result<std::vector<models::Asset>> SqlCatalogue::LinkedAssets(const std::string& asset_id) {
  return ops::LinkedAssets(backend(), asset_id);
}

Status SqlCatalogue::InsertAssetNote(models::AssetNote& n) {
  return ops::InsertAssetNote(backend(), n);
}

Result<std::vector<models::AssetNote>> SqlCatalogue::ListAssetNotes(const std::string& asset_id) {
  return ops::ListAssetNotes(backend(), asset_id);
}

Status SqlCatalogue::UpdateAssetNote(const std::string& asset_id, const std::string& note_id,
                                     const std::optional<std::string>& body,
                                     std::optional<bool> resolved) {
  // Both optionals go on untouched: an absent body stays distinct from an empty one, and an absent
  // resolved from false.
  return ops::UpdateAssetNote(backend(), asset_id, note_id, body, resolved);
}

Status SqlCatalogue::DeleteAssetNote(const std::string& asset_id, const std::string& note_id) {
  return ops::DeleteAssetNote(backend(), asset_id, note_id);
}

Status SqlCatalogue::InsertAssetDistribution(models::AssetDistribution& d) {
  return ops::InsertAssetDistribution(backend(), d);
}

Result<std::vector<models::AssetDistribution>> SqlCatalogue::ListAssetDistributions(
    const std::string& asset_id) {
  return ops::ListAssetDistributions(backend(), asset_id);
}

Status SqlCatalogue::DeleteAssetDistribution(const std::string& asset_id,
                                             const std::string& distribution_id) {
  return ops::DeleteAssetDistribution(backend(), asset_id, distribution_id);
}

Result<std::vector<models::AssetVersion>> SqlCatalogue::ListAssetVersions(
    const std::string& asset_id) {
  return ops::ListAssetVersions(backend(), asset_id);
}

Result<std::optional<models::AssetVersion>> SqlCatalogue::GetAssetVersion(
    const std::string& asset_id, int64_t version) {
  // The version is not range-checked here; zero or a negative number goes on like any other.
  return ops::GetAssetVersion(backend(), asset_id, version);
}

Status SqlCatalogue::DeleteAssetVersion(const std::string& asset_id, int64_t version) {
  return ops::DeleteAssetVersion(backend(), asset_id, version);
}

Status SqlCatalogue::CommitReplacement(models::AssetVersion& record, const models::Asset& next) {
  // Only record can be written back to the caller; next is read-only.
  return ops::CommitReplacement(backend(), record, next);
}

Result<CatalogueFiles> SqlCatalogue::ListCatalogueFiles() {
  return ops::ListCatalogueFiles(backend());
}

Status SqlCatalogue::RaiseAssetVersion(const std::string& id, int64_t version) {
  return ops::RaiseAssetVersion(backend(), id, version);
}

}  // namespace kivo::db
