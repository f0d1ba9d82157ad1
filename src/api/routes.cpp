// The whole API in one table: each route with its methods, the operation
// that serves each of them and the limit of its request bodies, in the
// order the router gets them.
#include <utility>
#include <vector>

#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/upload.h"
#include "http/json_body.h"
#include "storage/thumbnail.h"

namespace kivo::api {

namespace {

struct MethodOperation {
  std::string_view method;  // compared exactly, letter case included
  Handler::Operation operation;
};

// Serves one route: its check first (when it has one), then the operation
// of the request's method. Any other method, HEAD and OPTIONS included,
// answers 405 "method not allowed" with no Allow header, its body unread.
http::HandlerFunc Dispatch(const Handler& handler, Handler::Check check,
                           std::vector<MethodOperation> methods) {
  return [&handler, check, methods = std::move(methods)](http::Request& req) {
    if (check != nullptr) {
      if (auto reply = (handler.*check)(req)) return std::move(*reply);
    }
    for (const auto& m : methods) {
      if (req.method == m.method) return (handler.*m.operation)(req);
    }
    return MethodNotAllowed();
  };
}

}  // namespace

void Handler::Routes(http::Router& router) const {
  using H = Handler;
  // before: run ahead of the method, so that its reply (a missing asset,
  // say) is given whatever the method. quick: a quick path (router.h).
  // limit: the most bytes a request body may have, and the message of the
  // 413 that the HTTP session answers one over it with (router.h); a route
  // without one has its body, which none of its methods reads, drained.
  struct Options {
    Check before = nullptr;
    Check quick = nullptr;
    std::optional<http::BodyLimit> limit = std::nullopt;
  };
  auto route = [&](std::string_view pattern, std::vector<MethodOperation> methods,
                   Options options = {}) {
    http::HandlerFunc serve = Dispatch(*this, options.before, std::move(methods));
    if (options.quick == nullptr) {
      router.Handle(pattern, std::move(serve));
    } else {
      router.Handle(pattern, std::move(serve), [this, quick = options.quick](http::Request& req) {
        return (this->*quick)(req);
      });
    }
    if (options.limit) router.LimitBody(std::move(*options.limit));
  };
  const http::BodyLimit upload{kMaxUploadBody, "parse form: request body too large"};
  const http::BodyLimit json{http::kMaxJSONBody, "invalid body: request body too large"};
  const http::BodyLimit drawing{storage::kMaxPngBytes, "thumbnail larger than 2 MiB"};
  const Options asset_first_json{.before = &H::missingAsset, .limit = json};

  route("/api/assets", {{"GET", &H::listAssets}, {"POST", &H::uploadAsset}}, {.limit = upload});
  route("/api/asset-index", {{"GET", &H::assetIndex}});
  route("/api/assets/{id}",
        {{"GET", &H::getAsset}, {"PATCH", &H::updateAsset}, {"DELETE", &H::deleteAsset}},
        {.before = &H::missingAssetId, .quick = &H::quickAsset, .limit = json});
  route("/api/assets/{id}/file", {{"GET", &H::getAssetFile}});
  route("/api/assets/{id}/thumbnail",
        {{"GET", &H::getAssetThumbnail}, {"PUT", &H::putAssetThumbnail}}, {.limit = drawing});
  route("/api/assets/{id}/reload", {{"POST", &H::reloadAsset}});
  route("/api/assets/{id}/links", {{"GET", &H::listLinks}, {"POST", &H::addLink}},
        asset_first_json);
  route("/api/assets/{id}/links/{targetId}", {{"DELETE", &H::deleteLink}});
  route("/api/assets/{id}/notes", {{"GET", &H::listNotes}, {"POST", &H::addNote}},
        asset_first_json);
  route("/api/assets/{id}/notes/{noteId}", {{"PATCH", &H::updateNote}, {"DELETE", &H::deleteNote}},
        {.limit = json});
  route("/api/assets/{id}/distributions",
        {{"GET", &H::listDistributions}, {"POST", &H::addDistribution}}, asset_first_json);
  route("/api/assets/{id}/distributions/{distId}", {{"DELETE", &H::deleteDistribution}});
  route("/api/assets/{id}/versions", {{"GET", &H::listVersions}, {"POST", &H::addVersion}},
        {.before = &H::missingAsset, .limit = upload});
  route("/api/assets/{id}/versions/{version}", {{"DELETE", &H::deleteVersion}});
  route("/api/assets/{id}/versions/{version}/file", {{"GET", &H::getVersionFile}});
  route("/api/assets/{id}/versions/{version}/restore", {{"POST", &H::restoreVersion}});
  route("/api/projects", {{"GET", &H::listProjects}, {"POST", &H::addProject}}, {.limit = json});
  route("/api/projects/{id}", {{"PATCH", &H::renameProject}, {"DELETE", &H::deleteProject}},
        {.limit = json});
  route("/api/project-counts", {{"GET", &H::countProjectMembers}});
  route("/api/tags", {{"GET", &H::listTags}});
}

std::optional<http::Response> Handler::missingAssetId(http::Request& req) const {
  if (req.PathValue("id").empty()) return BadRequest("asset id required");
  return std::nullopt;
}

std::optional<http::Response> Handler::missingAsset(http::Request& req) const {
  auto asset = FindAsset(*DB, req.PathValue("id"));
  if (!asset) return std::move(asset.error());
  return std::nullopt;
}

}  // namespace kivo::api
