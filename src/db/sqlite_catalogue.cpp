#include "db/sqlite_catalogue.h"

#include <utility>

namespace kivo::db {

Result<std::unique_ptr<SqliteCatalogue>> OpenSqliteCatalogue(const std::string& path) {
  auto db = Open(path);
  if (!db) return Fail(std::move(db).error());
  return std::make_unique<SqliteCatalogue>(std::move(*db));
}

uint64_t SqliteCatalogue::WriteGeneration() const {
  return db::WriteGeneration(*db_);
}

size_t SqliteCatalogue::MaxSearchBytes() const {
  return db::MaxSearchBytes(*db_);
}

Status SqliteCatalogue::InsertAsset(models::Asset& a) {
  return db::InsertAsset(*db_, a);
}

Result<std::optional<models::Asset>> SqliteCatalogue::GetAsset(const std::string& id) {
  return db::GetAsset(*db_, id);
}

Result<AssetCursor> SqliteCatalogue::OpenAssetList(const AssetQuery& query, const ListPage& page) {
  return db::OpenAssetList(*db_, query, page);
}

Result<AssetCursor> SqliteCatalogue::OpenAssetsByID(std::vector<std::string> ids) {
  return db::OpenAssetsByID(*db_, std::move(ids));
}

Status SqliteCatalogue::ReadAssetIndex(const AssetQuery& query, AssetIndexVisitor& visitor) {
  return db::ReadAssetIndex(*db_, query, visitor);
}

Result<std::optional<models::Asset>> SqliteCatalogue::UpdateAsset(const std::string& id,
                                                                  const AssetChanges& changes) {
  return db::UpdateAsset(*db_, id, changes);
}

Status SqliteCatalogue::UpdateAssetCategory(const std::string& id, const std::string& category) {
  return db::UpdateAssetCategory(*db_, id, category);
}

Status SqliteCatalogue::DeleteAsset(const std::string& id) {
  return db::DeleteAsset(*db_, id);
}

Result<std::optional<std::vector<std::string>>> SqliteCatalogue::ListTags() {
  return db::ListTags(*db_);
}

Status SqliteCatalogue::InsertProject(models::Project& p) {
  return db::InsertProject(*db_, p);
}

Result<std::optional<std::vector<models::Project>>> SqliteCatalogue::ListProjects() {
  return db::ListProjects(*db_);
}

Result<std::vector<ProjectCount>> SqliteCatalogue::CountProjectMembers() {
  return db::CountProjectMembers(*db_);
}

Status SqliteCatalogue::RenameProject(const std::string& id, const std::string& name) {
  return db::RenameProject(*db_, id, name);
}

Status SqliteCatalogue::DeleteProject(const std::string& id) {
  return db::DeleteProject(*db_, id);
}

Status SqliteCatalogue::LinkAssets(const std::string& id, const std::string& other_id) {
  return db::LinkAssets(*db_, id, other_id);
}

Status SqliteCatalogue::UnlinkAssets(const std::string& id, const std::string& other_id) {
  return db::UnlinkAssets(*db_, id, other_id);
}

Result<std::vector<models::Asset>> SqliteCatalogue::LinkedAssets(const std::string& asset_id) {
  return db::LinkedAssets(*db_, asset_id);
}

Status SqliteCatalogue::InsertAssetNote(models::AssetNote& n) {
  return db::InsertAssetNote(*db_, n);
}

Result<std::vector<models::AssetNote>> SqliteCatalogue::ListAssetNotes(
    const std::string& asset_id) {
  return db::ListAssetNotes(*db_, asset_id);
}

Status SqliteCatalogue::UpdateAssetNote(const std::string& asset_id, const std::string& note_id,
                                        const std::optional<std::string>& body,
                                        std::optional<bool> resolved) {
  return db::UpdateAssetNote(*db_, asset_id, note_id, body, resolved);
}

Status SqliteCatalogue::DeleteAssetNote(const std::string& asset_id, const std::string& note_id) {
  return db::DeleteAssetNote(*db_, asset_id, note_id);
}

Status SqliteCatalogue::InsertAssetDistribution(models::AssetDistribution& d) {
  return db::InsertAssetDistribution(*db_, d);
}

Result<std::vector<models::AssetDistribution>> SqliteCatalogue::ListAssetDistributions(
    const std::string& asset_id) {
  return db::ListAssetDistributions(*db_, asset_id);
}

Status SqliteCatalogue::DeleteAssetDistribution(const std::string& asset_id,
                                                const std::string& distribution_id) {
  return db::DeleteAssetDistribution(*db_, asset_id, distribution_id);
}

Result<std::vector<models::AssetVersion>> SqliteCatalogue::ListAssetVersions(
    const std::string& asset_id) {
  return db::ListAssetVersions(*db_, asset_id);
}

Result<std::optional<models::AssetVersion>> SqliteCatalogue::GetAssetVersion(
    const std::string& asset_id, int64_t version) {
  return db::GetAssetVersion(*db_, asset_id, version);
}

Status SqliteCatalogue::DeleteAssetVersion(const std::string& asset_id, int64_t version) {
  return db::DeleteAssetVersion(*db_, asset_id, version);
}

Status SqliteCatalogue::CommitReplacement(models::AssetVersion& record, const models::Asset& next) {
  return db::CommitReplacement(*db_, record, next);
}

Result<CatalogueFiles> SqliteCatalogue::ListCatalogueFiles() {
  return db::ListCatalogueFiles(*db_);
}

Status SqliteCatalogue::RaiseAssetVersion(const std::string& id, int64_t version) {
  return db::RaiseAssetVersion(*db_, id, version);
}

Result<std::unique_ptr<Catalogue::AssetLease>> SqliteCatalogue::LockAsset(const std::string&) {
  return std::make_unique<AssetLease>();
}

}  // namespace kivo::db
