/*
 * Sorts the outcome of one GetAsset read into failure, absence or a record, which a route can
 * return or use.
 */
#include "api/asset_lookup.h"

#include <utility>

#include "api/errors.h"
#include "api/params.h"
#include "db/catalogue.h"

namespace kivo::api {

std::expected<models::Asset, http::Response> FindAsset(db::Catalogue& db, const std::string& id,
                                                       std::string_view missing) {
  auto asset = db.GetAsset(id);
  if (!asset) return std::unexpected(ServerError(asset.error()));
  // The failed read must be ruled out first: only a successful one holds the inner optional tested
  // here.
  if (!*asset) return std::unexpected(NotFound(missing));
  return std::move(**asset);
}

http::Response AssetReply(db::Catalogue& db, const std::string& id, int status) {
  auto asset = db.GetAsset(id);
  if (!asset) return ServerError(asset.error());
  return http::writeJSON(status, OptionalJSON(*asset));
}

}  // namespace kivo::api
