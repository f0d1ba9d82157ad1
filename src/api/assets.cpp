// "/api/assets": list the catalogue with filters (GET) and upload one file as
// a new asset (POST).
#include <algorithm>
#include <cstring>

#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "api/upload.h"
#include "db/db.h"
#include "storage/store.h"
#include "storage/temp_file.h"
#include "util/log.h"
#include "util/uuid.h"

namespace kivo::api {

namespace {

// The listing as the cursor reads it: "[", the records separated by ",",
// "]" and a newline, the same bytes as writeJSON gives for the whole list.
// It holds the cursor, and with it a catalogue reader, until the reply is
// sent; the memory it needs does not grow with the listing.
class ListingSource : public http::BodySource {
 public:
  ListingSource(db::AssetCursor cursor, const models::Asset& first) : cursor_(std::move(cursor)) {
    text_ += '[';
    models::AppendJSON(text_, first);
  }

  uint64_t size() const override { return kUnknownSize; }

  Result<size_t> Read(char* buf, size_t n) override {
    text_.erase(0, sent_);
    sent_ = 0;
    while (text_.size() < n && !ended_) {
      auto next = cursor_.Next();
      if (!next) {
        LogLine("list assets: " + next.error().message());
        return Fail(std::move(next.error()));
      }
      if (*next) {
        text_ += ',';
        models::AppendJSON(text_, **next);
      } else {
        text_ += "]\n";
        ended_ = true;
      }
    }
    const size_t take = std::min(n, text_.size());
    std::memcpy(buf, text_.data(), take);
    sent_ = take;
    return take;
  }

 private:
  db::AssetCursor cursor_;
  std::string text_;  // written, not yet sent from its first sent_ bytes on
  size_t sent_ = 0;
  bool ended_ = false;
};

}  // namespace

http::Response Handler::listAssets(http::Request& req) const {
  const std::string& query = req.raw_query;
  const std::string liked_text = QueryValue(query, "liked");
  std::optional<int64_t> liked;
  if (!liked_text.empty()) {
    liked = ParseDecimal(liked_text);
    if (!liked || *liked < -1 || *liked > 1) return BadRequest("liked must be -1, 0, or 1");
  }
  const std::string search = QueryValue(query, "q");
  if (search.size() > db::MaxSearchBytes(*DB)) return BadRequest("search text too long");
  auto cursor = db::OpenAssetList(*DB, {search, QueryValue(query, "category"),
                                        QueryValue(query, "project_id"), QueryValue(query, "tag"),
                                        liked});
  if (!cursor) return ServerError(cursor.error());
  auto first = cursor->Next();
  if (!first) return ServerError(first.error());
  if (!*first) return http::writeJSON(200, nullptr);
  http::Response resp;
  resp.headers.Set("Content-Type", "application/json");
  resp.source = std::make_shared<ListingSource>(std::move(*cursor), **first);
  return resp;
}

// The file is complete and synced under its temporary name; it waits under
// its pending name (storage/names.h) while the record is inserted and takes
// its stored name only after that commit. A crash before the commit leaves
// a pending file that the start-up sweep removes, a crash after it one that
// the sweep renames into place; a failed insert removes it here. So the
// files directory never keeps a file that no asset names.
http::Response Handler::uploadAsset(http::Request& req) const {
  const std::string id = NewUUID();
  auto form = ReadUploadForm(req, *Store, id);
  if (!form) return std::move(form.error());

  models::Asset asset;
  asset.ID = id;
  asset.Filename = storage::CurrentName(id, form->file_name);
  asset.OriginalName = form->file_name;
  asset.MimeType = form->content_type.empty() ? "application/octet-stream" : form->content_type;
  asset.Category = storage::Category(form->file_name);
  asset.Size = form->size;
  asset.Description = form->description ? *form->description
                                        : QueryValue(req.raw_query, "description");

  const std::string pending = Store->PendingPath(id, 1, asset.Filename);
  if (auto moved = storage::RenameFile(form->file.path(), pending); !moved) {
    return ServerError(moved.error());
  }
  form->file.Release();
  storage::TempFile waiting(pending);  // removed unless the record gets in
  if (auto synced = storage::SyncDir(Store->FilesDir); !synced) return ServerError(synced.error());
  if (auto inserted = db::InsertAsset(*DB, asset); !inserted) {
    return ServerError(inserted.error());
  }
  waiting.Release();
  // After the commit the upload counts as made: a failure here is left to
  // the start-up sweep, which finishes the rename.
  if (auto placed = storage::RenameFile(pending, Store->SavePath(id, asset.Filename)); !placed) {
    LogLine("upload of asset " + id + ": " + placed.error().message() +
            " (the start-up sweep finishes it)");
  } else if (auto synced = storage::SyncDir(Store->FilesDir); !synced) {
    LogLine("upload of asset " + id + ": " + synced.error().message());
  }

  queueThumbnail(id);
  // Not read back: the catalogue gives a new row version 1 and no lists.
  asset.Version = 1;
  return http::writeJSON(201, http::Json(asset));
}

}  // namespace kivo::api
