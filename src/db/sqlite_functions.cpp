// The functions of db/db.h that are operations of db/operations.h: each
// runs its operation on SQLite.
#include "db/operations.h"
#include "db/sqlite_backend.h"

namespace kivo::db {

namespace unlocked {

// For a caller that already holds a connection: the session borrows c and leaves it with the
// caller, so the read runs on that very connection, inside a transaction the caller may have open
// on it.
Result<std::optional<models::Asset>> GetAsset(Conn& c, const std::string& id) {
  SqliteSession s(c);
  return ops::GetAsset(s, id);
}

}  // namespace unlocked

// Unlike the overload on a held connection, this one passes a backend, from which the operation
// asks for its own session and chooses between reading and writing. The backend is just a
// reference to db, so making one per call costs next to nothing.
Result<std::optional<models::Asset>> GetAsset(DB& db, const std::string& id) {
  SqliteBackend b(db);
  return ops::GetAsset(b, id);
}

Result<std::optional<std::vector<std::string>>> TagsForAsset(DB& db, const std::string& asset_id) {
  // This operation wants a session, so the choice is made here: false takes a reader. The result
  // owns its strings and is built before s gives the connection back, so it stays valid
  // afterwards.
  SqliteSession s(db, false);
  return ops::TagsForAsset(s, asset_id);
}

Result<std::optional<std::vector<models::Project>>> ProjectsForAsset(DB& db,
                                                                     const std::string& asset_id) {
  SqliteSession s(db, false);
  return ops::ProjectsForAsset(s, asset_id);
}

Result<std::optional<std::vector<std::string>>> LinkedAssetIDs(DB& db,
                                                               const std::string& asset_id) {
  // As in TagsForAsset, a reader is held for this one call; an error and a nullopt inside a
  // successful result are different outcomes, and both reach the caller unchanged.
  SqliteSession s(db, false);
  return ops::LinkedAssetIDs(s, asset_id);
}

Status LinkAssets(DB& db, const std::string& id, const std::string& other_id) {
  SqliteBackend b(db);
  return ops::LinkAssets(b, id, other_id);
}

Status UnlinkAssets(DB& db, const std::string& id, const std::string& other_id) {
  SqliteBackend b(db);
  return ops::UnlinkAssets(b, id, other_id);
}

Result<std::vector<models::Asset>> LinkedAssets(DB& db, const std::string& asset_id) {
  SqliteBackend b(db);
  return ops::LinkedAssets(b, asset_id);
}

// n is passed on as a mutable reference, so whatever the operation writes into it is seen by the
// caller.
Status InsertAssetNote(DB& db, models::AssetNote& n) {
  SqliteBackend b(db);
  return ops::InsertAssetNote(b, n);
}

Result<std::vector<models::AssetNote>> ListAssetNotes(DB& db, const std::string& asset_id) {
  SqliteBackend b(db);
  return ops::ListAssetNotes(b, asset_id);
}

// The optionals go through untouched: nullopt stays distinct from an empty body, and from false
// for resolved. The two ids have the same type, so swapping them would still compile.
Status UpdateAssetNote(DB& db, const std::string& asset_id, const std::string& note_id,
                       const std::optional<std::string>& body, std::optional<bool> resolved) {
  SqliteBackend b(db);
  return ops::UpdateAssetNote(b, asset_id, note_id, body, resolved);
}

Status DeleteAssetNote(DB& db, const std::string& asset_id, const std::string& note_id) {
  SqliteBackend b(db);
  return ops::DeleteAssetNote(b, asset_id, note_id);
}

Status InsertAssetDistribution(DB& db, models::AssetDistribution& d) {
  SqliteBackend b(db);
  return ops::InsertAssetDistribution(b, d);
}

Result<std::vector<models::AssetDistribution>> ListAssetDistributions(DB& db,
                                                                      const std::string& asset_id) {
  SqliteBackend b(db);
  return ops::ListAssetDistributions(b, asset_id);
}

Status DeleteAssetDistribution(DB& db, const std::string& asset_id,
                               const std::string& distribution_id) {
  SqliteBackend b(db);
  return ops::DeleteAssetDistribution(b, asset_id, distribution_id);
}

// Three outcomes for the caller to tell apart: an error, nullopt, and a list, which may itself be
// empty.
Result<std::optional<std::vector<std::string>>> ListTags(DB& db) {
  SqliteBackend b(db);
  return ops::ListTags(b);
}

Status InsertProject(DB& db, models::Project& p) {
  SqliteBackend b(db);
  return ops::InsertProject(b, p);
}

Result<std::optional<std::vector<models::Project>>> ListProjects(DB& db) {
  SqliteBackend b(db);
  return ops::ListProjects(b);
}

Result<std::vector<ProjectCount>> CountProjectMembers(DB& db) {
  SqliteBackend b(db);
  return ops::CountProjectMembers(b);
}

Status RenameProject(DB& db, const std::string& id, const std::string& name) {
  SqliteBackend b(db);
  return ops::RenameProject(b, id, name);
}

Status DeleteProject(DB& db, const std::string& id) {
  SqliteBackend b(db);
  return ops::DeleteProject(b, id);
}

namespace {

// Runs write on the writer in one transaction of its own.
template <typename Write>
Status InTransaction(DB& db, Write write) {
  // true takes the writer, which s keeps until this function returns, so it is held across Begin,
  // the write and Commit.
  SqliteSession s(db, true);
  if (auto st = s.Begin(); !st) return st;
  // A failed write returns before Commit; the destructor of s then ends the transaction
  // uncommitted and gives the writer back.
  if (auto st = write(s); !st) return st;
  // The commit's status is the result, so a write that went well but could not be committed is
  // still reported as a failure.
  return s.Commit();
}

}  // namespace

Status SetAssetTags(DB& db, const std::string& asset_id,
                    const std::vector<std::string>& raw_names) {
  // The operation takes a session, so the transaction around it is opened here. Capturing by
  // reference is fine because InTransaction calls the lambda before it returns and does not keep
  // it.
  return InTransaction(db, [&](Session& s) { return ops::SetAssetTags(s, asset_id, raw_names); });
}

Status SetAssetProjects(DB& db, const std::string& asset_id,
                        const std::vector<std::string>& project_ids) {
  return InTransaction(db,
                       [&](Session& s) { return ops::SetAssetProjects(s, asset_id, project_ids); });
}

Status UpdateAssetMeta(DB& db, const std::string& id, const std::optional<std::string>& description,
                       const std::optional<std::string>& license,
                       const std::optional<std::string>& source, std::optional<int64_t> liked) {
  // The operation gets the writer with no Begin made here, unlike SetAssetTags: statements that
  // must succeed or fail together would need a transaction begun inside the operation. For liked,
  // 0 is a given value and nullopt is not.
  SqliteSession s(db, true);
  return ops::UpdateAssetMeta(s, id, description, license, source, liked);
}

Result<std::optional<models::Asset>> UpdateAsset(DB& db, const std::string& id,
                                                 const AssetChanges& changes) {
  SqliteBackend b(db);
  return ops::UpdateAsset(b, id, changes);
}

Status InsertAsset(DB& db, models::Asset& a) {
  SqliteBackend b(db);
  return ops::InsertAsset(b, a);
}

Status UpdateAssetCategory(DB& db, const std::string& id, const std::string& category) {
  SqliteBackend b(db);
  return ops::UpdateAssetCategory(b, id, category);
}

Status DeleteAsset(DB& db, const std::string& id) {
  SqliteBackend b(db);
  return ops::DeleteAsset(b, id);
}

// Four strings in a row and then two integers: the compiler catches no swap within either group,
// so keep this order the same here, in the call below and at the callers.
Status SetAssetCurrentFile(DB& db, const std::string& id, const std::string& filename,
                           const std::string& original_name, const std::string& mime_type,
                           const std::string& category, int64_t size, int64_t version) {
  SqliteBackend b(db);
  return ops::SetAssetCurrentFile(b, id, filename, original_name, mime_type, category, size,
                                  version);
}

Status RaiseAssetVersion(DB& db, const std::string& id, int64_t version) {
  SqliteBackend b(db);
  return ops::RaiseAssetVersion(b, id, version);
}

Status InsertAssetVersion(DB& db, models::AssetVersion& v) {
  SqliteBackend b(db);
  return ops::InsertAssetVersion(b, v);
}

Result<std::vector<models::AssetVersion>> ListAssetVersions(DB& db, const std::string& asset_id) {
  SqliteBackend b(db);
  return ops::ListAssetVersions(b, asset_id);
}

Result<std::optional<models::AssetVersion>> GetAssetVersion(DB& db, const std::string& asset_id,
                                                            int64_t version) {
  SqliteBackend b(db);
  return ops::GetAssetVersion(b, asset_id, version);
}

Status DeleteAssetVersion(DB& db, const std::string& asset_id, int64_t version) {
  SqliteBackend b(db);
  return ops::DeleteAssetVersion(b, asset_id, version);
}

// record is mutable and next is const: only the version record can come back changed. Both go to
// one operation, which leaves the handling of the pair to it.
Status CommitReplacement(DB& db, models::AssetVersion& record, const models::Asset& next) {
  SqliteBackend b(db);
  return ops::CommitReplacement(b, record, next);
}

Result<CatalogueFiles> ListCatalogueFiles(DB& db) {
  SqliteBackend b(db);
  return ops::ListCatalogueFiles(b);
}

}  // namespace kivo::db
