// Links between assets ("/api/assets/{id}/links" and
// "/api/assets/{id}/links/{targetId}"). Links have no direction: either side
// lists and removes them.
#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "db/catalogue.h"
#include "http/json_body.h"

namespace kivo::api {

namespace {

http::Response LinkedAssetsReply(db::Catalogue& db, const std::string& id, int status) {
  auto linked = db.LinkedAssets(id);
  if (!linked) return ServerError(linked.error());
  return http::writeJSON(status, http::Json(*linked));
}

}  // namespace

// The route has found the asset before these run (missingAsset).
http::Response Handler::listLinks(http::Request& req) const {
  return LinkedAssetsReply(*DB, req.PathValue("id"), 200);
}

http::Response Handler::addLink(http::Request& req) const {
  const std::string id = req.PathValue("id");
  auto body = http::ReadJSONBody(req);
  if (!body) return BadRequest(body.error().message());
  auto target = body->String("target_id");
  if (!target) return BadRequest(target.error().message());
  const std::string target_id = target->value_or("");
  if (target_id.empty()) return BadRequest("target_id is required");

  if (auto other = FindAsset(*DB, target_id, "target asset not found"); !other) {
    return std::move(other.error());
  }
  // Every refusal of the link itself is the client's: linking an asset to
  // itself, or to one deleted since the lookup above.
  if (auto st = DB->LinkAssets(id, target_id); !st) return BadRequest(st.error().message());
  return LinkedAssetsReply(*DB, id, 201);
}

http::Response Handler::deleteLink(http::Request& req) const {
  if (auto st = DB->UnlinkAssets(req.PathValue("id"), req.PathValue("targetId")); !st) {
    return ServerError(st.error());
  }
  return http::NoContent();
}

}  // namespace kivo::api
