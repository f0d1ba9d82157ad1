// The SQLite catalogue (db/db.h) behind the Catalogue interface
// (db/catalogue.h): each operation is the free function of the same name on
// the one handle this owns.
#pragma once

#include <memory>
#include <string>

#include "db/catalogue.h"
#include "db/db.h"

namespace kivo::db {

class SqliteCatalogue final : public Catalogue {
 public:
  explicit SqliteCatalogue(std::unique_ptr<DB> db) : db_(std::move(db)) {}

  // The handle, for what only SQLite offers (query plans, the tests).
  DB& handle() { return *db_; }

  uint64_t WriteGeneration() const override;
  size_t MaxSearchBytes() const override;
  Status InsertAsset(models::Asset& a) override;
  Result<std::optional<models::Asset>> GetAsset(const std::string& id) override;
  Result<AssetCursor> OpenAssetList(const AssetQuery& query, const ListPage& page) override;
  Result<AssetCursor> OpenAssetsByID(std::vector<std::string> ids) override;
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
  // The database file is this process's alone (it holds the writer), so a
  // lease holds nothing: the process's own lock of the asset suffices.
  Result<std::unique_ptr<AssetLease>> LockAsset(const std::string& id) override;

 private:
  const std::unique_ptr<DB> db_;
};

// Opens the database file at path as db::Open does; errors as there.
Result<std::unique_ptr<SqliteCatalogue>> OpenSqliteCatalogue(const std::string& path);

}  // namespace kivo::db
