// One asset: read, edit and delete it ("/api/assets/{id}"), download its
// current file ("/api/assets/{id}/file") and re-derive its category
// ("/api/assets/{id}/reload").
#include "api/asset_file.h"
#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "db/catalogue.h"
#include "http/json_body.h"
#include "library/library.h"

namespace kivo::api {

namespace {

// The body of PATCH "/api/assets/{id}": every field may be absent (nullopt),
// which leaves the stored value alone.
Result<db::AssetChanges> ReadAssetPatch(http::Request& req) {
  auto body = http::ReadJSONBody(req);
  if (!body) return Fail(body.error());
  db::AssetChanges p;
  auto description = body->String("description");
  if (!description) return Fail(description.error());
  auto license = body->String("license");
  if (!license) return Fail(license.error());
  auto source = body->String("source");
  if (!source) return Fail(source.error());
  auto liked = body->Int("liked");
  if (!liked) return Fail(liked.error());
  auto tags = body->Strings("tags");
  if (!tags) return Fail(tags.error());
  auto project_ids = body->Strings("project_ids");
  if (!project_ids) return Fail(project_ids.error());
  p.Description = std::move(*description);
  p.License = std::move(*license);
  p.Source = std::move(*source);
  p.Liked = *liked;
  p.Tags = std::move(*tags);
  p.ProjectIDs = std::move(*project_ids);
  return p;
}

}  // namespace

http::Response Handler::getAsset(http::Request& req) const {
  const std::string id = req.PathValue("id");
  const uint64_t generation = DB->WriteGeneration();  // before the read
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  http::Response resp = http::writeJSON(200, http::Json(*asset));
  asset_replies.Store(id, generation, resp.body);
  return resp;
}

// All of a PATCH is one catalogue transaction: it is applied whole or, on any
// failure, not at all.
http::Response Handler::updateAsset(http::Request& req) const {
  const std::string id = req.PathValue("id");
  // Looked up before the body is read, so a missing asset answers 404
  // whatever the body holds.
  if (auto asset = FindAsset(*DB, id); !asset) return std::move(asset.error());

  auto patch = ReadAssetPatch(req);
  if (!patch) return BadRequest(patch.error().message());
  if (patch->Liked && (*patch->Liked < -1 || *patch->Liked > 1)) {
    return BadRequest("liked must be -1, 0, or 1");
  }

  auto updated = DB->UpdateAsset(id, *patch);
  if (!updated) return ServerError(updated.error());
  // Deleted since the look-up: nothing was written.
  if (!*updated) return NotFound();
  return http::writeJSON(200, http::Json(**updated));
}

// The library removes the row, then the files (library.h, rule 5): either
// nothing changes (500) or the asset is gone, and 204 whatever files stay.
http::Response Handler::deleteAsset(http::Request& req) const {
  auto deleted = Library->Delete(req.PathValue("id"));
  if (!deleted) return ServerError(deleted.error());
  if (deleted->found != library::Found::kYes) return Missing(deleted->found);
  return http::NoContent();
}

std::optional<http::Response> Handler::quickAsset(http::Request& req) const {
  if (req.method != "GET") return std::nullopt;
  auto body = asset_replies.Find(req.PathValue("id"), DB->WriteGeneration());
  if (!body) return std::nullopt;
  return http::Text(200, std::move(*body), "application/json");
}

http::Response Handler::getAssetFile(http::Request& req) const {
  auto asset = FindAsset(*DB, req.PathValue("id"));
  if (!asset) return std::move(asset.error());
  library::OpenedFile opened = Library->OpenCurrent(*asset);
  return ServeAssetFile(req, std::move(opened.file), opened.name);
}

http::Response Handler::reloadAsset(http::Request& req) const {
  const std::string id = req.PathValue("id");
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  const std::string category = library::Category(asset->OriginalName);
  if (category != asset->Category) {
    if (auto st = DB->UpdateAssetCategory(id, category); !st) {
      return ServerError(st.error());
    }
  }
  return AssetReply(*DB, id, 200);
}

}  // namespace kivo::api
