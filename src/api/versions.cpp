// The history of an asset's file: "/api/assets/{id}/versions" (list, new
// version), ".../versions/{version}" (delete), ".../{version}/file"
// (download) and ".../{version}/restore".
//
// Rules that hold for every asset at the end of each request and across a
// crash at any point (storage/names.h gives the file names):
//  1. The asset's record describes a file that is complete and synced in
//     the store under its stored name: a replacement's new file waits under its
//     pending name until one commit (db::CommitReplacement) both records the
//     copy aside and points the asset at the new file; only then is it
//     renamed into place. A crash before the commit leaves the old state, a
//     crash after it the new one (the start-up sweep finishes the rename).
//  2. Every version record has its copy in the store, and every record carries a
//     number below the asset's own, so the next replacement's number is
//     free: the copy is in place and synced before the commit that records
//     it, and the record and the raised number arrive in that one commit.
//     So no record ever names "<id>-v<N>" for the asset's current N, and a
//     replacement may overwrite a leftover file there.
//  3. A failure before the commit removes what the request wrote; no
//     temporary file outlives its request unless the process dies, and then
//     the start-up sweep removes it.
//  4. A version's copy is removed only after its record is gone, and only
//     when the store permits removal: otherwise the request fails and
//     nothing changes.
//  5. Replacements, restores and deletions of versions of one asset run one
//     at a time, in this process (Handler::asset_locks) and across every
//     process that shares the catalogue (Catalogue::LockAsset, taken after
//     the process's own lock), so no two take the same number or write the
//     same copy. Debug builds check rules 1 and 2 for the asset
//     after each successful operation, still under its lock.
#include <cassert>
#include <utility>

#include "api/asset_file.h"
#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "api/upload.h"
#include "db/catalogue.h"
#include "storage/names.h"
#include "storage/reconcile.h"
#include "storage/store.h"
#include "storage/temp_file.h"
#include "util/log.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

// The file that is to become an asset's current file, complete in the store.
struct NewCurrentFile {
  std::string temp_name;     // its temporary name in the store
  std::string extension_of;  // a name whose extension the stored name takes
  std::string original_name;
  std::string mime_type;
  std::string category;
  int64_t size = 0;
};

// The version record of the file that asset has now, kept as its version
// copy, and the asset's row once next has become its current file.
std::pair<models::AssetVersion, models::Asset> ReplacementRows(const models::Asset& asset,
                                                               const NewCurrentFile& next) {
  models::AssetVersion record;
  record.ID = NewUUID();
  record.AssetID = asset.ID;
  record.Version = asset.Version;
  record.Filename = storage::VersionName(asset.ID, asset.Version, asset.Filename);
  record.OriginalName = asset.OriginalName;
  record.MimeType = asset.MimeType;
  record.Size = asset.Size;
  models::Asset current;
  current.ID = asset.ID;
  current.Filename = storage::CurrentName(asset.ID, next.extension_of);
  current.OriginalName = next.original_name;
  current.MimeType = next.mime_type;
  current.Category = next.category;
  current.Size = next.size;
  current.Version = asset.Version + 1;
  return {std::move(record), std::move(current)};
}

// After the commit: the pending file takes its stored name and the file
// under an old extension goes. The replacement is made whatever happens
// here; a failure is logged and left to the start-up sweep, which rolls the
// pending file forward and moves a leftover old file to lost+found.
void PutInPlace(const storage::Store& store, const std::string& id, const std::string& pending,
                const std::string& new_name, const std::string& old_name) {
  if (auto st = store.Rename(pending, new_name); !st) {
    LogLine("replace file of asset " + id + ": " + st.error().message() +
            " (the start-up sweep finishes it)");
    return;
  }
  // Ignoring errors on purpose: the asset already names its new file.
  if (new_name != old_name) (void)store.Remove(old_name);
  if (auto st = store.Sync(); !st) {
    LogLine("replace file of asset " + id + ": " + st.error().message());
  }
}

// Makes next the asset's current file (rule 1): copies the current file
// aside as the version with the asset's current number, moves next to its
// pending name, commits the record and the asset's new file and number in
// one transaction, then puts the new file in place. The caller holds the
// asset's lock and read the asset under it; next.temp_name is gone
// afterwards unless this fails before moving it.
//
// On failure gives the failing step's error and leaves the asset as it was,
// with nothing of the request left in the store. Once the commit is done
// the replacement counts as made (see PutInPlace).
Status ReplaceCurrentFile(db::Catalogue& db, const storage::Store& store,
                          const models::Asset& asset, const NewCurrentFile& next) {
  const std::string old_name = storage::CurrentName(asset.ID, asset.Filename);
  const std::string copy_name = storage::VersionName(asset.ID, asset.Version, asset.Filename);
  const std::string new_name = storage::CurrentName(asset.ID, next.extension_of);
  const std::string pending = storage::PendingName(asset.ID, asset.Version + 1, next.extension_of);

  if (auto st = store.CheckRenameTarget(new_name); !st) return st;
  if (auto st = store.Copy(old_name, copy_name); !st) return st;
  // Until the commit, every way out removes what was written (rule 3); no
  // record names the copy before it (rule 2).
  storage::TempFile copy(store, copy_name);
  if (auto st = store.Rename(next.temp_name, pending); !st) return st;
  storage::TempFile waiting(store, pending);
  if (auto st = store.Sync(); !st) return st;

  auto [record, current] = ReplacementRows(asset, next);
  if (auto st = db.CommitReplacement(record, current); !st) return st;
  copy.Release();
  waiting.Release();
  PutInPlace(store, asset.ID, pending, new_name, old_name);
  // Ignoring errors on purpose: a thumbnail is named by its version, so the
  // old one is never served again and at worst wastes space.
  (void)store.RemoveThumb(storage::ThumbName(asset.ID, asset.Version));
  return {};
}

// Rules 1 and 2 for the asset, checked in debug builds only.
void CheckAssetInDebug([[maybe_unused]] db::Catalogue& db,
                       [[maybe_unused]] const storage::Store& store,
                       [[maybe_unused]] const std::string& id) {
#ifndef NDEBUG
  if (auto st = storage::CheckAssetFiles(db, store, id); !st) {
    LogLine("invariant broken: " + st.error().message());
    assert(false && "version invariants broken");
  }
#endif
}

}  // namespace

// The list route has found the asset before these run (missingAsset).
http::Response Handler::listVersions(http::Request& req) const {
  auto list = DB->ListAssetVersions(req.PathValue("id"));
  if (!list) return ServerError(list.error());
  return http::writeJSON(200, http::Json(*list));
}

http::Response Handler::addVersion(http::Request& req) const {
  const std::string id = req.PathValue("id");
  // The upload is received before the lock is taken: a slow client must not
  // hold up other version operations on the asset.
  auto form = ReadUploadForm(req, *Store, id);
  if (!form) return std::move(form.error());
  NewCurrentFile next;
  next.temp_name = form->file.name();
  next.extension_of = form->file_name;
  next.original_name = form->file_name;
  next.mime_type = form->content_type.empty() ? "application/octet-stream" : form->content_type;
  next.category = storage::Category(form->file_name);
  next.size = form->size;

  auto held = asset_locks.Lock(id);
  auto lease = DB->LockAsset(id);
  if (!lease) return ServerError(lease.error());
  auto asset = FindAsset(*DB, id);  // deleted or replaced while we read the body?
  if (!asset) return std::move(asset.error());
  if (auto st = ReplaceCurrentFile(*DB, *Store, *asset, next); !st) return ServerError(st.error());
  queueThumbnail(id);
  form->file.Release();
  CheckAssetInDebug(*DB, *Store, id);
  return AssetReply(*DB, id, 201);
}

http::Response Handler::deleteVersion(http::Request& req) const {
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  const std::string id = req.PathValue("id");

  auto held = asset_locks.Lock(id);
  auto lease = DB->LockAsset(id);
  if (!lease) return ServerError(lease.error());
  auto record = DB->GetAssetVersion(id, *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  if (auto st = Store->CheckRemovable(); !st) return ServerError(st.error());
  if (auto st = DB->DeleteAssetVersion(id, *number); !st) return ServerError(st.error());
  // Ignoring errors on purpose: the record is gone, so the request has
  // succeeded; a copy that is missing already is fine, and one that stays is
  // moved to lost+found by the start-up sweep.
  (void)Store->Remove((*record)->Filename);
  CheckAssetInDebug(*DB, *Store, id);
  return http::NoContent();
}

http::Response Handler::getVersionFile(http::Request& req) const {
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  auto record = DB->GetAssetVersion(req.PathValue("id"), *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  return ServeAssetFile(req, Store->Open((*record)->Filename), (*record)->Filename);
}

http::Response Handler::restoreVersion(http::Request& req) const {
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  const std::string id = req.PathValue("id");

  auto held = asset_locks.Lock(id);
  auto lease = DB->LockAsset(id);
  if (!lease) return ServerError(lease.error());
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  auto record = DB->GetAssetVersion(id, *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  const models::AssetVersion& restored = **record;

  // The restored copy is duplicated first, so that a copy that cannot be
  // read fails the request before anything has changed. It stays as it is.
  storage::TempFile fresh(*Store, storage::TempName(id, NewUUID()));
  if (auto st = Store->Copy(restored.Filename, fresh.name()); !st) return ServerError(st.error());
  NewCurrentFile next;
  next.temp_name = fresh.name();
  next.extension_of = restored.Filename;
  next.original_name = restored.OriginalName;
  next.mime_type = restored.MimeType;
  next.category = storage::Category(restored.OriginalName);
  next.size = restored.Size;
  if (auto st = ReplaceCurrentFile(*DB, *Store, *asset, next); !st) return ServerError(st.error());
  queueThumbnail(id);
  fresh.Release();
  CheckAssetInDebug(*DB, *Store, id);
  return AssetReply(*DB, id, 200);
}

}  // namespace kivo::api
