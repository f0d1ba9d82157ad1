// The thumbnail of an asset's current file ("/api/assets/{id}/thumbnail"):
// served from the store's thumbnails; made in the background after a new
// current file (Library::MakeThumbnail from its queue), or by the first
// request that finds none, or sent by the first browser that drew a file
// the server cannot draw.
//
// A thumbnail is named by the asset's version (library.h, rule 7), so one
// that exists is always of the current file whatever else runs, and a reply
// is cacheable for good under the versioned URL.
#include "storage/thumbnail.h"
#include "api/asset_file.h"
#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "db/catalogue.h"
#include "library/library.h"
#include "util/text.h"

#include <cstdint>
#include <optional>

namespace kivo::api {

namespace {

constexpr const char* kForever = "public, max-age=31536000, immutable";

http::Response NoThumbnail() {
  return NotFound("no thumbnail");
}

// The version that ?v= names, when it names one.
std::optional<int64_t> VersionParam(const http::Request& req) {
  const auto v = ParseDigits(QueryValue(req.raw_query, "v"));
  if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*v);
}

}  // namespace

http::Response Handler::getAssetThumbnail(http::Request& req) const {
  const std::string id = req.PathValue("id");
  // The thumbnail of a version never changes, and one that exists is of a
  // version the asset has had (it goes with the asset, and the reconcile
  // removes any left behind): the versioned URL needs no catalogue.
  if (const auto v = VersionParam(req); v && Library->HasThumbnail(id, *v)) {
    return serveThumbnail(req, id, *v, true);
  }
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  int64_t version = asset->Version;
  if (!Library->HasThumbnail(id, version)) {
    if (Library->ThumbnailRefused(id, version)) return NoThumbnail();
    auto made = Library->MakeThumbnail(id);
    if (!made) return ServerError(made.error());
    if (made->found != library::Found::kYes) return Missing(made->found);
    if (!made->value) return NoThumbnail();
    version = *made->value;
  }
  const bool versioned = QueryValue(req.raw_query, "v") == std::to_string(version);
  return serveThumbnail(req, id, version, versioned);
}

http::Response Handler::serveThumbnail(http::Request& req, const std::string& id, int64_t version,
                                       bool versioned) const {
  // The thumbnail of a version never changes, so its name is its tag.
  library::OpenedFile opened = Library->OpenThumbnail(id, version);
  http::Response base;
  base.headers.Set("ETag", "\"" + opened.name + "\"");
  base.headers.Set("Cache-Control", versioned ? kForever : "no-cache");
  return ServeAssetFile(req, std::move(opened.file), opened.name, std::move(base));
}

http::Response Handler::putAssetThumbnail(http::Request& req) const {
  const std::string id = req.PathValue("id");
  const auto version = VersionParam(req);
  if (!version) return BadRequest("v must be the asset's version");
  // A body over kMaxPngBytes gets the route's 413 (routes.cpp), whatever
  // this answers for the failed read.
  auto png = http::ReadBody(req, storage::kMaxPngBytes);
  if (!png) return BadRequest(png.error().message());

  auto drawn = Library->PutDrawnThumbnail(id, *version, *png);
  if (!drawn) return ServerError(drawn.error());
  if (drawn->found != library::Found::kYes) return Missing(drawn->found);
  switch (drawn->value.what) {
    case library::Drawn::kNotDrawnByBrowser:
      return http::TextError(409, "thumbnail is made by the server");
    case library::Drawn::kNotCurrent:
      return http::TextError(409, "v is not the asset's current version");
    case library::Drawn::kRefused: return BadRequest(drawn->value.reason);
    case library::Drawn::kStored:
    case library::Drawn::kAlreadyThere: break;
  }
  return http::NoContent();
}

}  // namespace kivo::api
