// The Catalogue interface (db/catalogue.h) on a backend (db/backend.h):
// every operation is its namesake of db/operations.h, the same for SQLite
// and PostgreSQL. A backend's catalogue adds what is its own: the write
// generation, the longest search, the lease of an asset.
#pragma once

#include "db/backend.h"
#include "db/catalogue.h"

namespace kivo::db {

class SqlCatalogue : public Catalogue {
 public:
  Status InsertAsset(models::Asset& a) override;
  Result<std::optional<models::Asset>> GetAsset(const std::string& id) override;
  // A search longer than MaxSearchBytes fails before any statement runs:
  // "list assets: LIKE or GLOB pattern too complex" (SQLite's words for
  // a pattern past its limit).
  Result<AssetCursor> OpenAssetList(const AssetQuery& query, const ListPage& page) override;
  Result<AssetCursor> OpenAssetsByID(std::vector<std::string> ids) override;
  // As OpenAssetList: "asset index: LIKE or GLOB pattern too complex".
  Status ReadAssetIndex(const AssetQuery& query, AssetIndexVisitor& visitor) override;
  Result<std::optional<models::Asset>> UpdateAsset(const std::string& id,
                                                   const AssetChanges& changes) override;
  Status UpdateAssetCategory(const std::string& id, const std::string& category) override;
  Status DeleteAsset(const std::string& id) override;
  Result<std::optional<std::vector<std::string>>> ListTags() override;
  Status InsertProject(models::Project& p) override;
  Result<std::optional<std::vector<models::Project>>> ListProjects() override;
  Result<std::vector<ProjectCount>> CountProjectMembers() override;
  Status RenameProject(const std::string& id, const std::string& name) override;
  Status DeleteProject(const std::string& id) override;
  Status LinkAssets(const std::string& id, const std::string& other_id) override;
  Status UnlinkAssets(const std::string& id, const std::string& other_id) override;
  Result<std::vector<models::Asset>> LinkedAssets(const std::string& asset_id) override;
  Status InsertAssetNote(models::AssetNote& n) override;
  Result<std::vector<models::AssetNote>> ListAssetNotes(const std::string& asset_id) override;
  Status UpdateAssetNote(const std::string& asset_id, const std::string& note_id,
                         const std::optional<std::string>& body,
                         std::optional<bool> resolved) override;
  Status DeleteAssetNote(const std::string& asset_id, const std::string& note_id) override;
  Status InsertAssetDistribution(models::AssetDistribution& d) override;
  Result<std::vector<models::AssetDistribution>> ListAssetDistributions(
      const std::string& asset_id) override;
  Status DeleteAssetDistribution(const std::string& asset_id,
                                 const std::string& distribution_id) override;
  Result<std::vector<models::AssetVersion>> ListAssetVersions(const std::string& asset_id) override;
  Result<std::optional<models::AssetVersion>> GetAssetVersion(const std::string& asset_id,
                                                              int64_t version) override;
  Status DeleteAssetVersion(const std::string& asset_id, int64_t version) override;
  Status CommitReplacement(models::AssetVersion& record, const models::Asset& next) override;
  Result<CatalogueFiles> ListCatalogueFiles() override;
  Status RaiseAssetVersion(const std::string& id, int64_t version) override;

 protected:
  // The backend the operations run on; it lives as long as the catalogue.
  virtual Backend& backend() = 0;
};

}  // namespace kivo::db
