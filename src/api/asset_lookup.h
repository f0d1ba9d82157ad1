// Reading the asset that a request names, the same way on every route that
// needs it: the record, or the reply that ends the request there.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "http/message.h"
#include "models/models.h"

namespace kivo::db {
class Catalogue;
}

namespace kivo::api {

// The asset with this id. Gives the record, or the reply to send instead:
// 404 with the text missing ("not found" unless the caller names another
// thing, such as the target of a link) when no asset has the id; 500 with
// the catalogue's message, unchanged, when the read fails.
std::expected<models::Asset, http::Response> FindAsset(db::Catalogue& db, const std::string& id,
                                                       std::string_view missing = "not found");

// The asset read back after a change, as JSON with the given status: null
// when it has vanished since the change (another request deleted it); 500
// with the catalogue's message when the read fails.
http::Response AssetReply(db::Catalogue& db, const std::string& id, int status);

}  // namespace kivo::api
