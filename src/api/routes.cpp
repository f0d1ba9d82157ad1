#include "api/handler.h"

namespace kivo::api {

void Handler::Routes(http::Router& router) const {
  auto bind = [this](http::Response (Handler::*op)(http::Request&) const) {
    return [this, op](http::Request& req) { return (this->*op)(req); };
  };
  router.Handle("/api/assets", bind(&Handler::handleAssets));
  router.Handle("/api/assets/{id}", bind(&Handler::handleAsset),
                [this](http::Request& req) { return quickAsset(req); });
  router.Handle("/api/assets/{id}/file", bind(&Handler::handleAssetFile));
  router.Handle("/api/assets/{id}/reload", bind(&Handler::handleAssetReload));
  router.Handle("/api/assets/{id}/links", bind(&Handler::handleAssetLinks));
  router.Handle("/api/assets/{id}/links/{targetId}", bind(&Handler::handleAssetLink));
  router.Handle("/api/assets/{id}/notes", bind(&Handler::handleAssetNotes));
  router.Handle("/api/assets/{id}/notes/{noteId}", bind(&Handler::handleAssetNote));
  router.Handle("/api/assets/{id}/distributions", bind(&Handler::handleAssetDistributions));
  router.Handle("/api/assets/{id}/distributions/{distId}", bind(&Handler::handleAssetDistribution));
  router.Handle("/api/assets/{id}/versions", bind(&Handler::handleAssetVersions));
  router.Handle("/api/assets/{id}/versions/{version}", bind(&Handler::handleAssetVersion));
  router.Handle("/api/assets/{id}/versions/{version}/file", bind(&Handler::handleAssetVersionFile));
  router.Handle("/api/assets/{id}/versions/{version}/restore",
                bind(&Handler::handleAssetVersionRestore));
  router.Handle("/api/projects", bind(&Handler::handleProjects));
  router.Handle("/api/projects/{id}", bind(&Handler::handleProject));
  router.Handle("/api/tags", bind(&Handler::handleTags));
}

}  // namespace kivo::api
