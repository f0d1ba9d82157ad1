// The history of an asset's file: "/api/assets/{id}/versions" (list, new
// version), ".../versions/{version}" (delete), ".../{version}/file"
// (download) and ".../{version}/restore".
//
// The rules these keep (a new file waits under its pending name until the
// commit, copies before records, files removed after rows, one operation
// at a time per asset) are the library's (library/library.h).
#include <utility>

#include "api/asset_file.h"
#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "api/upload.h"
#include "db/catalogue.h"
#include "library/library.h"

namespace kivo::api {

namespace {

// The reply of a replacement: the asset read back after it, as JSON with
// status (null when another request deleted it since), or 404.
http::Response ReplacedReply(const Result<library::Outcome<std::optional<models::Asset>>>& replaced,
                             int status) {
  if (!replaced) return ServerError(replaced.error());
  if (replaced->found != library::Found::kYes) return Missing(replaced->found);
  return http::writeJSON(status, OptionalJSON(replaced->value));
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
  // The upload is received before the asset is held: a slow client must
  // not hold up other version operations on the asset.
  auto form = ReadUploadForm(req, *Library, id);
  if (!form) return std::move(form.error());
  return ReplacedReply(Library->Replace(id, std::move(form->file), form->details), 201);
}

http::Response Handler::deleteVersion(http::Request& req) const {
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  auto deleted = Library->DeleteVersion(req.PathValue("id"), *number);
  if (!deleted) return ServerError(deleted.error());
  if (deleted->found != library::Found::kYes) return Missing(deleted->found);
  return http::NoContent();
}

http::Response Handler::getVersionFile(http::Request& req) const {
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  auto record = DB->GetAssetVersion(req.PathValue("id"), *number);
  if (!record) return ServerError(record.error());
  if (!*record) return NotFound("version not found");
  library::OpenedFile opened = Library->OpenVersion(**record);
  return ServeAssetFile(req, std::move(opened.file), opened.name);
}

http::Response Handler::restoreVersion(http::Request& req) const {
  auto number = ParseDecimal(req.PathValue("version"));
  if (!number) return BadRequest("invalid version");
  return ReplacedReply(Library->Restore(req.PathValue("id"), *number), 200);
}

}  // namespace kivo::api
