// The JSON API under "/api/": one Handler, built once at start-up and only
// read afterwards, whose operations serve the seventeen API routes.
//
// Every operation has the shape Response op(Request&) const, dispatches on
// the request method itself (405 "method not allowed" for any other, HEAD
// and OPTIONS included, with no Allow header) and answers exactly once,
// through writeJSON, NoContent, a file reply, or TextError. The mapping from
// failures to statuses lives in errors.h.
#pragma once

#include "api/asset_locks.h"
#include "api/reply_cache.h"
#include "http/message.h"
#include "http/router.h"

namespace kivo::db {
class DB;
}
namespace kivo::storage {
class Store;
}

namespace kivo::api {

struct Handler {
  db::DB* DB = nullptr;               // the catalogue handle, shared by all requests
  const storage::Store* Store = nullptr;  // where asset files and version copies live

  // The one thing that changes after start-up, guarded by its own mutex:
  // the locks under which the operations that replace or remove an asset's
  // files (new version, restore, delete version, delete asset) run one at a
  // time per asset.
  mutable AssetLocks asset_locks;
  // The replies of GET /api/assets/{id} (reply_cache.h).
  mutable ReplyCache asset_replies;

  // Registers the API routes on router, in order. Called once, at start-up.
  void Routes(http::Router& router) const;

  http::Response handleAssets(http::Request& req) const;
  http::Response handleAsset(http::Request& req) const;
  // handleAsset's quick path: a GET whose reply is in asset_replies.
  std::optional<http::Response> quickAsset(http::Request& req) const;
  http::Response handleAssetFile(http::Request& req) const;
  http::Response handleAssetReload(http::Request& req) const;
  http::Response handleAssetLinks(http::Request& req) const;
  http::Response handleAssetLink(http::Request& req) const;
  http::Response handleAssetNotes(http::Request& req) const;
  http::Response handleAssetNote(http::Request& req) const;
  http::Response handleAssetDistributions(http::Request& req) const;
  http::Response handleAssetDistribution(http::Request& req) const;
  http::Response handleAssetVersions(http::Request& req) const;
  http::Response handleAssetVersion(http::Request& req) const;
  http::Response handleAssetVersionFile(http::Request& req) const;
  http::Response handleAssetVersionRestore(http::Request& req) const;
  http::Response handleProjects(http::Request& req) const;
  http::Response handleProject(http::Request& req) const;
  http::Response handleTags(http::Request& req) const;
};

}  // namespace kivo::api
