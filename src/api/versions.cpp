// The history of an asset's file: "/api/assets/{id}/versions" (list, new
// version), ".../versions/{version}" (delete), ".../{version}/file"
// (download) and ".../{version}/restore".
//
// Rules that hold for every asset at the end of each request, success or
// failure:
//  1. The asset's record describes the file under its stored name: the
//     catalogue is updated in one call (SetAssetCurrentFile), and the disk is
//     put back the way the record describes it when that call fails.
//  2. Every version record has its copy on disk, and every record carries a
//     number below the asset's own, so the next replacement's number is
//     free. A record made by a replacement that then fails is undone with
//     its copy.
//  3. No partial or temporary file stays in the files directory: new files
//     are written under temporary names and renamed into place complete.
//  4. Replacements, restores and deletions of versions of one asset run one
//     at a time (Handler::asset_locks), so no two take the same number or
//     write the same copy.
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "api/upload.h"
#include "db/db.h"
#include "http/serve_content.h"
#include "storage/store.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

// The file that is to become an asset's current file, complete on disk.
struct NewCurrentFile {
  std::string temp_path;      // a temporary name in the files directory
  std::string extension_of;   // a name whose extension the stored name takes
  std::string original_name;
  std::string mime_type;
  std::string category;
  int64_t size = 0;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes next the asset's current file: copies the current file aside as the
// version with the asset's current number, records it, moves next into
// place, points the asset at it with the number raised by one, and removes
// the file under an old extension. The caller holds the asset's lock, read
// the asset under it, and removes next.temp_path if it is still there.
//
// On failure gives the failing step's error and leaves the asset as it was
// (rules 1 to 3 above). The copy aside is made under a temporary name and
// renamed only once its record exists, so a failed insert never touches a
// copy that is already there.
Status ReplaceCurrentFile(db::DB& db, const storage::Store& store, const models::Asset& asset,
                          const NewCurrentFile& next) {
  const std::string old_path = store.SavePath(asset.ID, asset.Filename);
  const std::string copy_path = store.VersionPath(asset.ID, asset.Version, asset.Filename);

  TempFile aside(store.TempPath(asset.ID));
  if (auto st = storage::CopyFile(old_path, aside.path()); !st) return st;

  models::AssetVersion record;
  record.ID = NewUUID();
  record.AssetID = asset.ID;
  record.Version = asset.Version;
  record.Filename = BaseName(copy_path);
  record.OriginalName = asset.OriginalName;
  record.MimeType = asset.MimeType;
  record.Size = asset.Size;
  if (auto st = db::InsertAssetVersion(db, record); !st) return st;

  // Ignoring errors on purpose in the undo steps: the caller reports the
  // failure that made them necessary.
  auto undo_record = [&] { (void)db::DeleteAssetVersion(db, asset.ID, asset.Version); };
  if (auto st = storage::RenameFile(aside.path(), copy_path); !st) {
    undo_record();
    return st;
  }
  aside.Release();

  const std::string new_path = store.SavePath(asset.ID, next.extension_of);
  if (auto st = storage::RenameFile(next.temp_path, new_path); !st) {
    undo_record();
    (void)storage::RemoveFile(copy_path);
    return st;
  }

  const std::string stored_name = asset.ID + std::string(storage::Extension(next.extension_of));
  if (auto st = db::SetAssetCurrentFile(db, asset.ID, stored_name, next.original_name,
                                        next.mime_type, next.category, next.size,
                                        asset.Version + 1);
      !st) {
    if (new_path == old_path) {
      // The new file took the old one's place; its content lives on only in
      // the copy, which goes back. Should that fail, the record stays: it is
      // then the one way left to reach the old content.
      if (!storage::RenameFile(copy_path, old_path)) return st;
    } else {
      (void)storage::RemoveFile(new_path);
      (void)storage::RemoveFile(copy_path);
    }
    undo_record();
    return st;
  }

  if (new_path != old_path) {
    // Ignoring errors on purpose: the asset already names its new file, and
    // a leftover old one only wastes space.
    (void)storage::RemoveFile(old_path);
  }
  return {};
}

// Reads the asset under its lock: 404 "not found" or 500 as the reply.
std::expected<models::Asset, http::Response> LockedAsset(db::DB& db, const std::string& id) {
  auto asset = db::GetAsset(db, id);
  if (!asset) return std::unexpected(ServerError(asset.error()));
  if (!*asset) return std::unexpected(NotFound());
  return std::move(**asset);
}

http::Response VersionedAssetReply(db::DB& db, const std::string& id, int status) {
  auto asset = db::GetAsset(db, id);
  if (!asset) return ServerError(asset.error());
  return http::writeJSON(status, OptionalJSON(*asset));
}

}  // namespace

http::Response Handler::handleAssetVersions(http::Request& req) const {
  const std::string id = req.PathValue("id");
  {
    auto asset = db::GetAsset(*DB, id);
    if (!asset) return ServerError(asset.error());
    if (!*asset) return NotFound();
  }
  if (req.method == "GET") {
    auto list = db::ListAssetVersions(*DB, id);
    if (!list) return ServerError(list.error());
    return http::writeJSON(200, http::Json(*list));
  }
  if (req.method != "POST") return MethodNotAllowed();

  // The upload is received before the lock is taken: a slow client must not
  // hold up other version operations on the asset.
  auto form = ReadUploadForm(req, *Store, id);
  if (!form) return std::move(form.error());
  NewCurrentFile next;
  next.temp_path = form->file.path();
  next.extension_of = form->file_name;
  next.original_name = form->file_name;
  next.mime_type = form->content_type.empty() ? "application/octet-stream" : form->content_type;
  next.category = storage::Category(form->file_name);
  next.size = form->size;

  auto held = asset_locks.Lock(id);
  auto asset = LockedAsset(*DB, id);  // deleted or replaced while we read the body?
  if (!asset) return std::move(asset.error());
  if (auto st = ReplaceCurrentFile(*DB, *Store, *asset, next); !st) return ServerError(st.error());
  form->file.Release();
  return VersionedAssetReply(*DB, id, 201);
}

http::Response Handler::handleAssetVersion(http::Request& req) const {
  if (req.method != "DELETE") return MethodNotAllowed();
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  const std::string id = req.PathValue("id");

  auto held = asset_locks.Lock(id);
  auto record = db::GetAssetVersion(*DB, id, *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  if (auto st = db::DeleteAssetVersion(*DB, id, *number); !st) return ServerError(st.error());
  // Ignoring errors on purpose: the record is gone, and a copy that is
  // missing already or stays only wastes space.
  (void)storage::RemoveFile(storage::JoinPath(Store->FilesDir, (*record)->Filename));
  return http::NoContent();
}

http::Response Handler::handleAssetVersionFile(http::Request& req) const {
  if (req.method != "GET") return MethodNotAllowed();
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  auto record = db::GetAssetVersion(*DB, req.PathValue("id"), *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  return http::ServeAssetFile(req, storage::JoinPath(Store->FilesDir, (*record)->Filename));
}

http::Response Handler::handleAssetVersionRestore(http::Request& req) const {
  if (req.method != "POST") return MethodNotAllowed();
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  const std::string id = req.PathValue("id");

  auto held = asset_locks.Lock(id);
  auto asset = LockedAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  auto record = db::GetAssetVersion(*DB, id, *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  const models::AssetVersion& restored = **record;

  // The restored copy is duplicated first, so that a copy that cannot be
  // read fails the request before anything has changed. It stays as it is.
  TempFile fresh(Store->TempPath(id));
  if (auto st = storage::CopyFile(storage::JoinPath(Store->FilesDir, restored.Filename),
                                  fresh.path());
      !st) {
    return ServerError(st.error());
  }
  NewCurrentFile next;
  next.temp_path = fresh.path();
  next.extension_of = restored.Filename;
  next.original_name = restored.OriginalName;
  next.mime_type = restored.MimeType;
  next.category = storage::Category(restored.OriginalName);
  next.size = restored.Size;
  if (auto st = ReplaceCurrentFile(*DB, *Store, *asset, next); !st) return ServerError(st.error());
  fresh.Release();
  return VersionedAssetReply(*DB, id, 200);
}

}  // namespace kivo::api
