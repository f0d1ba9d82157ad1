// The whole API in one table: each route with its methods and the
// operation that serves each of them, in the order the router gets them.
#include <utility>
#include <vector>

#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"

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
  struct Options {
    Check before = nullptr;
    Check quick = nullptr;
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
  };
  const Options asset_first{.before = &H::missingAsset};

  route("/api/assets", {{"GET", &H::listAssets}, {"POST", &H::uploadAsset}});
  route("/api/asset-index", {{"GET", &H::assetIndex}});
  route("/api/assets/{id}",
        {{"GET", &H::getAsset}, {"PATCH", &H::updateAsset}, {"DELETE", &H::deleteAsset}},
        {.before = &H::missingAssetId, .quick = &H::quickAsset});
  route("/api/assets/{id}/file", {{"GET", &H::getAssetFile}});
  route("/api/assets/{id}/thumbnail",
        {{"GET", &H::getAssetThumbnail}, {"PUT", &H::putAssetThumbnail}});
  route("/api/assets/{id}/reload", {{"POST", &H::reloadAsset}});
  route("/api/assets/{id}/links", {{"GET", &H::listLinks}, {"POST", &H::addLink}}, asset_first);
  route("/api/assets/{id}/links/{targetId}", {{"DELETE", &H::deleteLink}});
  route("/api/assets/{id}/notes", {{"GET", &H::listNotes}, {"POST", &H::addNote}}, asset_first);
  route("/api/assets/{id}/notes/{noteId}", {{"PATCH", &H::updateNote}, {"DELETE", &H::deleteNote}});
  route("/api/assets/{id}/distributions",
        {{"GET", &H::listDistributions}, {"POST", &H::addDistribution}}, asset_first);
  route("/api/assets/{id}/distributions/{distId}", {{"DELETE", &H::deleteDistribution}});
  route("/api/assets/{id}/versions", {{"GET", &H::listVersions}, {"POST", &H::addVersion}},
        asset_first);
  route("/api/assets/{id}/versions/{version}", {{"DELETE", &H::deleteVersion}});
  route("/api/assets/{id}/versions/{version}/file", {{"GET", &H::getVersionFile}});
  route("/api/assets/{id}/versions/{version}/restore", {{"POST", &H::restoreVersion}});
  route("/api/projects", {{"GET", &H::listProjects}, {"POST", &H::addProject}});
  route("/api/projects/{id}", {{"PATCH", &H::renameProject}, {"DELETE", &H::deleteProject}});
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
