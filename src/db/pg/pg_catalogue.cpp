#include "db/pg/pg_catalogue.h"

#include <utility>

#include "db/operations.h"
#include "db/schema.h"

namespace kivo::db {

namespace {

using pg::Pool;

// Connections per pool: statements, and the connections holding leases.
constexpr size_t kConnections = 8;
constexpr size_t kLockConnections = 4;
// The longest search text: SQLite's default limit on LIKE patterns less
// the two "%", so that both catalogues refuse the same searches.
constexpr size_t kMaxSearchBytes = 50000 - 2;

// A search longer than kMaxSearchBytes, refused in SQLite's words for a
// pattern past its limit.
Error TooLongSearch() {
  return Error("LIKE or GLOB pattern too complex");
}

// An advisory lock held on its own connection until the lease goes.
class AdvisoryLease final : public Catalogue::AssetLease {
 public:
  AdvisoryLease(Pool::Lease lease, std::string id) : lease_(std::move(lease)), id_(std::move(id)) {}
  ~AdvisoryLease() override {
    // Ignoring errors on purpose: a lost connection has dropped its session
    // locks with it, and a pool gives a connection back only after a
    // successful probe.
    (void)lease_->Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", id_);
  }

 private:
  Pool::Lease lease_;
  std::string id_;
};

}  // namespace

Result<std::unique_ptr<PgCatalogue>> PgCatalogue::Open(std::string_view url) {
  auto pool = Pool::Open(url, kConnections);
  if (!pool) return Fail(std::move(pool).error().Wrap("open db"));
  {
    auto conn = (*pool)->Acquire();
    if (!conn) return Fail(std::move(conn).error().Wrap("open db"));
    // Two nodes may start at once: the script makes the schema under one
    // lock, in one transaction.
    if (auto st = (*conn)->ExecScript(SchemaScript(Dialect::kPostgres)); !st) {
      return Fail(std::move(st).error().Wrap("apply schema"));
    }
  }
  auto locks = Pool::Open(url, kLockConnections);
  if (!locks) return Fail(std::move(locks).error().Wrap("open db"));
  return std::unique_ptr<PgCatalogue>(new PgCatalogue(std::move(*pool), std::move(*locks)));
}

uint64_t PgCatalogue::WriteGeneration() const {
  return generation_.fetch_add(1) + 1;
}

size_t PgCatalogue::MaxSearchBytes() const {
  return kMaxSearchBytes;
}

Status PgCatalogue::InsertAsset(models::Asset& a) {
  return ops::InsertAsset(backend_, a);
}

Result<std::optional<models::Asset>> PgCatalogue::GetAsset(const std::string& id) {
  return ops::GetAsset(backend_, id);
}

Result<AssetCursor> PgCatalogue::OpenAssetList(const AssetQuery& query, const ListPage& page) {
  if (query.search.size() > kMaxSearchBytes) return Fail(TooLongSearch().Wrap("list assets"));
  return ops::OpenAssetList(backend_, query, page);
}

Result<AssetCursor> PgCatalogue::OpenAssetsByID(std::vector<std::string> ids) {
  return ops::OpenAssetsByID(backend_, std::move(ids));
}

Status PgCatalogue::ReadAssetIndex(const AssetQuery& query, AssetIndexVisitor& visitor) {
  if (query.search.size() > kMaxSearchBytes) return Fail(TooLongSearch().Wrap("asset index"));
  return ops::ReadAssetIndex(backend_, query, visitor);
}

Result<std::optional<models::Asset>> PgCatalogue::UpdateAsset(const std::string& id,
                                                              const AssetChanges& changes) {
  return ops::UpdateAsset(backend_, id, changes);
}

Status PgCatalogue::UpdateAssetCategory(const std::string& id, const std::string& category) {
  return ops::UpdateAssetCategory(backend_, id, category);
}

Status PgCatalogue::DeleteAsset(const std::string& id) {
  return ops::DeleteAsset(backend_, id);
}

Result<std::optional<std::vector<std::string>>> PgCatalogue::ListTags() {
  return ops::ListTags(backend_);
}

Status PgCatalogue::InsertProject(models::Project& p) {
  return ops::InsertProject(backend_, p);
}

Result<std::optional<std::vector<models::Project>>> PgCatalogue::ListProjects() {
  return ops::ListProjects(backend_);
}

Result<std::vector<ProjectCount>> PgCatalogue::CountProjectMembers() {
  return ops::CountProjectMembers(backend_);
}

Status PgCatalogue::RenameProject(const std::string& id, const std::string& name) {
  return ops::RenameProject(backend_, id, name);
}

Status PgCatalogue::DeleteProject(const std::string& id) {
  return ops::DeleteProject(backend_, id);
}

Status PgCatalogue::LinkAssets(const std::string& id, const std::string& other_id) {
  return ops::LinkAssets(backend_, id, other_id);
}

Status PgCatalogue::UnlinkAssets(const std::string& id, const std::string& other_id) {
  return ops::UnlinkAssets(backend_, id, other_id);
}

Result<std::vector<models::Asset>> PgCatalogue::LinkedAssets(const std::string& asset_id) {
  return ops::LinkedAssets(backend_, asset_id);
}

Status PgCatalogue::InsertAssetNote(models::AssetNote& n) {
  return ops::InsertAssetNote(backend_, n);
}

Result<std::vector<models::AssetNote>> PgCatalogue::ListAssetNotes(const std::string& asset_id) {
  return ops::ListAssetNotes(backend_, asset_id);
}

Status PgCatalogue::UpdateAssetNote(const std::string& asset_id, const std::string& note_id,
                                    const std::optional<std::string>& body,
                                    std::optional<bool> resolved) {
  return ops::UpdateAssetNote(backend_, asset_id, note_id, body, resolved);
}

Status PgCatalogue::DeleteAssetNote(const std::string& asset_id, const std::string& note_id) {
  return ops::DeleteAssetNote(backend_, asset_id, note_id);
}

Status PgCatalogue::InsertAssetDistribution(models::AssetDistribution& d) {
  return ops::InsertAssetDistribution(backend_, d);
}

Result<std::vector<models::AssetDistribution>> PgCatalogue::ListAssetDistributions(
    const std::string& asset_id) {
  return ops::ListAssetDistributions(backend_, asset_id);
}

Status PgCatalogue::DeleteAssetDistribution(const std::string& asset_id,
                                            const std::string& distribution_id) {
  return ops::DeleteAssetDistribution(backend_, asset_id, distribution_id);
}

Result<std::unique_ptr<Catalogue::AssetLease>> PgCatalogue::LockAsset(const std::string& id) {
  // No asset has such an id, nor files named by it: nothing to hold.
  if (!PgHoldable(id)) return std::make_unique<AssetLease>();
  auto lease = locks_->Acquire();
  if (!lease) return Fail(std::move(lease).error().Wrap("lock asset"));
  if (auto st = (*lease)->Exec("SELECT pg_advisory_lock(hashtextextended($1, 0))", id); !st) {
    return Fail(std::move(st).error().Wrap("lock asset"));
  }
  return std::make_unique<AdvisoryLease>(std::move(*lease), id);
}

Result<std::vector<models::AssetVersion>> PgCatalogue::ListAssetVersions(
    const std::string& asset_id) {
  return ops::ListAssetVersions(backend_, asset_id);
}

Result<std::optional<models::AssetVersion>> PgCatalogue::GetAssetVersion(
    const std::string& asset_id, int64_t version) {
  return ops::GetAssetVersion(backend_, asset_id, version);
}

Status PgCatalogue::DeleteAssetVersion(const std::string& asset_id, int64_t version) {
  return ops::DeleteAssetVersion(backend_, asset_id, version);
}

Status PgCatalogue::CommitReplacement(models::AssetVersion& record, const models::Asset& next) {
  return ops::CommitReplacement(backend_, record, next);
}

Result<CatalogueFiles> PgCatalogue::ListCatalogueFiles() {
  return ops::ListCatalogueFiles(backend_);
}

Status PgCatalogue::RaiseAssetVersion(const std::string& id, int64_t version) {
  return ops::RaiseAssetVersion(backend_, id, version);
}

}  // namespace kivo::db
