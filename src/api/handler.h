// The JSON API under "/api/": one Handler, built once at start-up and only
// read afterwards, whose operations serve the nineteen API routes.
//
// The route table (Routes, in routes.cpp) binds each route's methods to the
// operations below, one operation per method. A route answers a method it
// does not list with 405 "method not allowed" (HEAD and OPTIONS included,
// with no Allow header, and without reading the body). Some routes run a
// check before the method is considered (the table names it), so that, for
// instance, any method on a missing asset answers 404.
//
// Every operation has the shape Response op(Request&) const and answers
// exactly once, through writeJSON, NoContent, a file reply, or TextError.
// The mapping from failures to statuses lives in errors.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "api/reply_cache.h"
#include "http/message.h"
#include "http/router.h"

namespace kivo::db {
class Catalogue;
}
namespace kivo::library {
class Library;
}

namespace kivo::api {

struct Handler {
  db::Catalogue* DB = nullptr;  // the catalogue, shared by all requests
  // Every operation that spans the catalogue and the files (uploads,
  // versions, deletes, thumbnails, reading files) goes through the
  // library, which holds the same catalogue and the store, and takes the
  // asset's locks where an operation needs them. Handlers only read the
  // request, call it and map its outcome to a reply.
  library::Library* Library = nullptr;

  // The replies of GET /api/assets/{id} (reply_cache.h), guarded by their
  // own mutex.
  mutable ReplyCache asset_replies;

  // Serves one method of a route.
  using Operation = http::Response (Handler::*)(http::Request&) const;
  // Runs before a route's method is considered: a reply ends the request,
  // nullopt lets it go on to the method's operation.
  using Check = std::optional<http::Response> (Handler::*)(http::Request&) const;

  // Registers the API routes on router, in order. Called once, at start-up;
  // the routes refer to this Handler, which must outlive the router.
  void Routes(http::Router& router) const;

  // Checks. 400 "asset id required" when the path value "id" is empty.
  std::optional<http::Response> missingAssetId(http::Request& req) const;
  // 404 "not found", or 500, when the asset of the path cannot be had.
  std::optional<http::Response> missingAsset(http::Request& req) const;

  // "/api/assets" (assets.cpp)
  http::Response listAssets(http::Request& req) const;
  http::Response uploadAsset(http::Request& req) const;
  // "/api/asset-index" (asset_index.cpp)
  http::Response assetIndex(http::Request& req) const;
  // "/api/assets/{id}", ".../file", ".../reload" (asset.cpp)
  http::Response getAsset(http::Request& req) const;
  // getAsset's quick path: a GET whose reply is in asset_replies.
  std::optional<http::Response> quickAsset(http::Request& req) const;
  http::Response updateAsset(http::Request& req) const;
  http::Response deleteAsset(http::Request& req) const;
  http::Response getAssetFile(http::Request& req) const;
  http::Response reloadAsset(http::Request& req) const;
  // ".../thumbnail" (thumbnail.cpp): the JPEG thumbnail of the current file,
  // made on demand; 404 "no thumbnail" when none can be made. PUT stores
  // the PNG a browser drew of a file only it can draw, for the version ?v=.
  http::Response getAssetThumbnail(http::Request& req) const;
  http::Response putAssetThumbnail(http::Request& req) const;
  // The stored thumbnail of id at version; versioned: asked for by the URL
  // that names version, so cacheable for good.
  http::Response serveThumbnail(http::Request& req, const std::string& id, int64_t version,
                                bool versioned) const;
  // ".../links", ".../links/{targetId}" (links.cpp)
  http::Response listLinks(http::Request& req) const;
  http::Response addLink(http::Request& req) const;
  http::Response deleteLink(http::Request& req) const;
  // ".../notes", ".../notes/{noteId}", ".../distributions",
  // ".../distributions/{distId}" (notes.cpp)
  http::Response listNotes(http::Request& req) const;
  http::Response addNote(http::Request& req) const;
  http::Response updateNote(http::Request& req) const;
  http::Response deleteNote(http::Request& req) const;
  http::Response listDistributions(http::Request& req) const;
  http::Response addDistribution(http::Request& req) const;
  http::Response deleteDistribution(http::Request& req) const;
  // ".../versions", ".../versions/{version}", ".../file", ".../restore"
  // (versions.cpp)
  http::Response listVersions(http::Request& req) const;
  http::Response addVersion(http::Request& req) const;
  http::Response deleteVersion(http::Request& req) const;
  http::Response getVersionFile(http::Request& req) const;
  http::Response restoreVersion(http::Request& req) const;
  // "/api/projects", "/api/projects/{id}", "/api/tags" (projects.cpp)
  http::Response listProjects(http::Request& req) const;
  // "/api/project-counts" (projects.cpp)
  http::Response countProjectMembers(http::Request& req) const;
  http::Response addProject(http::Request& req) const;
  http::Response renameProject(http::Request& req) const;
  http::Response deleteProject(http::Request& req) const;
  http::Response listTags(http::Request& req) const;
};

}  // namespace kivo::api
