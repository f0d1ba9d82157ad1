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

// The limits of request bodies, each with the refusal of one over it. A
// form or a JSON body over its limit is a form or body that cannot be read
// (400, as every other unreadable one); a drawing too large to keep is 413.
const http::BodyLimit kUploadBody{kMaxUploadBody, 400, "parse form: request body too large"};
const http::BodyLimit kJsonBody{http::kMaxJSONBody, 400, "invalid body: request body too large"};
const http::BodyLimit kDrawingBody{storage::kMaxPngBytes, 413, "thumbnail larger than 2 MiB"};

struct MethodOperation {
  std::string_view method;  // compared exactly, letter case included
  Handler::Operation operation;
  // The limit of the body the operation reads; null for one that reads
  // none (its body is drained).
  const http::BodyLimit* body = nullptr;
};

// Serves one route: its check first (when it has one), then the operation
// of the request's method, unless the body that operation reads says by
// its length alone that it is over its limit. Any other method, HEAD and
// OPTIONS included, answers 405 "method not allowed" with no Allow header,
// its body unread.
http::HandlerFunc Dispatch(const Handler& handler, Handler::Check check,
                           std::vector<MethodOperation> methods) {
  return [&handler, check, methods = std::move(methods)](http::Request& req) {
    if (check != nullptr) {
      if (auto reply = (handler.*check)(req)) return std::move(*reply);
    }
    for (const auto& m : methods) {
      if (req.method != m.method) continue;
      if (m.body != nullptr && req.content_length && *req.content_length > m.body->bytes) {
        return http::RefuseBody(*m.body);
      }
      return (handler.*m.operation)(req);
    }
    return MethodNotAllowed();
  };
}

// The body limit of a route: that of its method that reads a body (a route
// has at most one), which the session holds every read of the body to.
std::optional<http::BodyLimit> RouteLimit(const std::vector<MethodOperation>& methods) {
  for (const auto& m : methods) {
    if (m.body != nullptr) return *m.body;
  }
  return std::nullopt;
}

}  // namespace

void Handler::Routes(http::Router& router) const {
  using H = Handler;
  // before: run ahead of the method, so that its reply (a missing asset,
  // say) is given whatever the method. quick: a quick path (router.h).
  // Each method that reads a body names its limit (kUploadBody, ...): the
  // refusal of a body over it comes after the check, and the HTTP session
  // (router.h) holds every read of the body to it.
  struct Options {
    Check before = nullptr;
    Check quick = nullptr;
  };
  auto route = [&](std::string_view pattern, std::vector<MethodOperation> methods,
                   Options options = {}) {
    std::optional<http::BodyLimit> limit = RouteLimit(methods);
    http::HandlerFunc serve = Dispatch(*this, options.before, std::move(methods));
    if (options.quick == nullptr) {
      router.Handle(pattern, std::move(serve));
    } else {
      router.Handle(pattern, std::move(serve), [this, quick = options.quick](http::Request& req) {
        return (this->*quick)(req);
      });
    }
    if (limit) router.LimitBody(std::move(*limit));
  };
  const Options asset_first{.before = &H::missingAsset};
  const http::BodyLimit* upload = &kUploadBody;
  const http::BodyLimit* json = &kJsonBody;

  route("/api/assets", {{"GET", &H::listAssets}, {"POST", &H::uploadAsset, upload}});
  route("/api/asset-index", {{"GET", &H::assetIndex}});
  route("/api/assets/{id}",
        {{"GET", &H::getAsset}, {"PATCH", &H::updateAsset, json}, {"DELETE", &H::deleteAsset}},
        {.before = &H::missingAssetId, .quick = &H::quickAsset});
  route("/api/assets/{id}/file", {{"GET", &H::getAssetFile}});
  route("/api/assets/{id}/thumbnail",
        {{"GET", &H::getAssetThumbnail}, {"PUT", &H::putAssetThumbnail, &kDrawingBody}});
  route("/api/assets/{id}/reload", {{"POST", &H::reloadAsset}});
  route("/api/assets/{id}/links", {{"GET", &H::listLinks}, {"POST", &H::addLink, json}},
        asset_first);
  route("/api/assets/{id}/links/{targetId}", {{"DELETE", &H::deleteLink}});
  route("/api/assets/{id}/notes", {{"GET", &H::listNotes}, {"POST", &H::addNote, json}},
        asset_first);
  route("/api/assets/{id}/notes/{noteId}",
        {{"PATCH", &H::updateNote, json}, {"DELETE", &H::deleteNote}});
  route("/api/assets/{id}/distributions",
        {{"GET", &H::listDistributions}, {"POST", &H::addDistribution, json}}, asset_first);
  route("/api/assets/{id}/distributions/{distId}", {{"DELETE", &H::deleteDistribution}});
  route("/api/assets/{id}/versions", {{"GET", &H::listVersions}, {"POST", &H::addVersion, upload}},
        asset_first);
  route("/api/assets/{id}/versions/{version}", {{"DELETE", &H::deleteVersion}});
  route("/api/assets/{id}/versions/{version}/file", {{"GET", &H::getVersionFile}});
  route("/api/assets/{id}/versions/{version}/restore", {{"POST", &H::restoreVersion}});
  route("/api/projects", {{"GET", &H::listProjects}, {"POST", &H::addProject, json}});
  route("/api/projects/{id}", {{"PATCH", &H::renameProject, json}, {"DELETE", &H::deleteProject}});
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
