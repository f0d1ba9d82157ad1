// "/api/assets": list the catalogue with filters (GET) and upload one file as
// a new asset (POST).
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "api/upload.h"
#include "db/db.h"
#include "storage/store.h"
#include "util/log.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

http::Response listAssets(db::DB& db, const http::Request& req) {
  const std::string& query = req.raw_query;
  const std::string liked_text = QueryValue(query, "liked");
  std::optional<int64_t> liked;
  if (!liked_text.empty()) {
    liked = ParseDecimal(liked_text);
    if (!liked || *liked < -1 || *liked > 1) return BadRequest("liked must be -1, 0, or 1");
  }
  const std::string search = QueryValue(query, "q");
  if (search.size() > db::MaxSearchBytes(db)) return BadRequest("search text too long");
  auto assets = db::ListAssets(db, search, QueryValue(query, "category"),
                               QueryValue(query, "project_id"), QueryValue(query, "tag"), liked);
  if (!assets) return ServerError(assets.error());
  return http::writeJSON(200, OptionalJSON(*assets));
}

// The file is complete and synced under its temporary name; it waits under
// its pending name (storage/store.h) while the record is inserted and takes
// its stored name only after that commit. A crash before the commit leaves
// a pending file that the start-up sweep removes, a crash after it one that
// the sweep renames into place; a failed insert removes it here. So the
// files directory never keeps a file that no asset names.
http::Response uploadAsset(db::DB& db, const storage::Store& store, http::Request& req) {
  const std::string id = NewUUID();
  auto form = ReadUploadForm(req, store, id);
  if (!form) return std::move(form.error());

  models::Asset asset;
  asset.ID = id;
  asset.Filename = id + std::string(storage::Extension(form->file_name));
  asset.OriginalName = form->file_name;
  asset.MimeType = form->content_type.empty() ? "application/octet-stream" : form->content_type;
  asset.Category = storage::Category(form->file_name);
  asset.Size = form->size;
  asset.Description = form->description ? *form->description
                                        : QueryValue(req.raw_query, "description");

  const std::string pending = store.PendingPath(id, 1, asset.Filename);
  if (auto moved = storage::RenameFile(form->file.path(), pending); !moved) {
    return ServerError(moved.error());
  }
  form->file.Release();
  TempFile waiting(pending);  // removed unless the record gets in
  if (auto synced = storage::SyncDir(store.FilesDir); !synced) return ServerError(synced.error());
  if (auto inserted = db::InsertAsset(db, asset); !inserted) {
    return ServerError(inserted.error());
  }
  waiting.Release();
  // After the commit the upload counts as made: a failure here is left to
  // the start-up sweep, which finishes the rename.
  if (auto placed = storage::RenameFile(pending, store.SavePath(id, asset.Filename)); !placed) {
    LogLine("upload of asset " + id + ": " + placed.error().message() +
            " (the start-up sweep finishes it)");
  } else if (auto synced = storage::SyncDir(store.FilesDir); !synced) {
    LogLine("upload of asset " + id + ": " + synced.error().message());
  }

  // Not read back: the catalogue gives a new row version 1 and no lists.
  asset.Version = 1;
  return http::writeJSON(201, http::Json(asset));
}

}  // namespace

http::Response Handler::handleAssets(http::Request& req) const {
  if (req.method == "GET") return listAssets(*DB, req);
  if (req.method == "POST") return uploadAsset(*DB, *Store, req);
  return MethodNotAllowed();
}

}  // namespace kivo::api
