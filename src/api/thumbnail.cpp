// The thumbnail of an asset's current file ("/api/assets/{id}/thumbnail"):
// served from the store's thumbnails; made in the background after a new
// current file (queueThumbnail), or by the first request that finds none,
// or sent by the first browser that drew a file the server cannot draw.
//
// A thumbnail is named by the asset's version (storage/names.h), so one that
// exists is always of the current file whatever else runs, and a reply is
// cacheable for good under the versioned URL. A thumbnail is made under the
// asset's lock: two requests for the same missing one make it once, and no
// new version, restore or delete changes the file while it is read.
#include "api/asset_file.h"
#include "api/asset_lookup.h"
#include "api/errors.h"
#include "api/handler.h"
#include "api/params.h"
#include "api/thumbnail_failures.h"
#include "db/catalogue.h"
#include "storage/names.h"
#include "storage/store.h"
#include "storage/thumbnail.h"
#include "util/log.h"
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

// Files only a browser draws (3D models, DXF drawings, CNC programs): the
// only ones whose thumbnail a browser may send.
bool DrawnByBrowser(const std::string& filename) {
  const std::string category = storage::Category(filename);
  return category == "3d" || category == "dxf" || category == "cnc";
}

}  // namespace

bool ThumbnailFailures::Contains(std::string_view id, int64_t version) {
  std::lock_guard lock(mutex_);
  return keys_.contains(Key(id, version));
}

void ThumbnailFailures::Add(std::string_view id, int64_t version) {
  std::lock_guard lock(mutex_);
  if (keys_.size() >= kMaxEntries) keys_.clear();
  keys_.insert(Key(id, version));
}

std::string ThumbnailFailures::Key(std::string_view id, int64_t version) {
  return std::string(id) + "/" + std::to_string(version);
}

std::expected<std::optional<int64_t>, http::Response> Handler::makeThumbnail(
    const std::string& id) const {
  auto held = asset_locks.Lock(id);
  auto lease = DB->LockAsset(id);
  if (!lease) return std::unexpected(ServerError(lease.error()));
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  const std::string thumb = storage::ThumbName(id, asset->Version);
  if (Store->HasThumb(thumb)) return asset->Version;
  if (thumbnail_failures.Contains(id, asset->Version)) return std::nullopt;
  const std::string what = "thumbnail of " + id + " v" + std::to_string(asset->Version);
  auto source = Store->Fetch(storage::CurrentName(id, asset->Filename));
  if (!source) {
    // A missing file has no thumbnail to give, but may come back (a store
    // restored from backup): not remembered.
    if (source.error().Is(ErrorKind::kNotFound)) return std::nullopt;
    LogLine(what + ": " + source.error().message());
    return std::unexpected(ServerError(source.error()));
  }
  storage::ThumbnailResult made = storage::MakeThumbnail(source->path());
  if (made.outcome == storage::ThumbnailOutcome::kMade) {
    if (auto put = Store->PutThumb(thumb, made.jpeg); !put) {
      LogLine(what + ": " + put.error().message());
      return std::unexpected(ServerError(put.error()));
    }
    return asset->Version;
  }
  // Whatever the reason, this file gets no other answer: remembered, so it
  // is never read for a thumbnail again. A refused file is worth a line.
  thumbnail_failures.Add(id, asset->Version);
  if (made.outcome == storage::ThumbnailOutcome::kUndecodable) LogLine(what + ": " + made.reason);
  return std::nullopt;
}

http::Response Handler::getAssetThumbnail(http::Request& req) const {
  const std::string id = req.PathValue("id");
  // The thumbnail of a version never changes, and one that exists is of a
  // version the asset has had (it goes with the asset, and the start-up
  // sweep removes any left behind): the versioned URL needs no catalogue.
  if (const auto v = VersionParam(req); v && Store->HasThumb(storage::ThumbName(id, *v))) {
    return serveThumbnail(req, id, *v, true);
  }
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  int64_t version = asset->Version;
  if (!Store->HasThumb(storage::ThumbName(id, version))) {
    if (thumbnail_failures.Contains(id, version)) return NoThumbnail();
    auto made = makeThumbnail(id);
    if (!made) return std::move(made.error());
    if (!*made) return NoThumbnail();
    version = **made;
  }
  const bool versioned = QueryValue(req.raw_query, "v") == std::to_string(version);
  return serveThumbnail(req, id, version, versioned);
}

http::Response Handler::serveThumbnail(http::Request& req, const std::string& id,
                                       int64_t version, bool versioned) const {
  // The thumbnail of a version never changes, so its name is its tag.
  http::Response base;
  base.headers.Set("ETag", "\"" + storage::ThumbName(id, version) + "\"");
  base.headers.Set("Cache-Control", versioned ? kForever : "no-cache");
  const std::string thumb = storage::ThumbName(id, version);
  return ServeAssetFile(req, Store->OpenThumb(thumb), thumb, std::move(base));
}

void Handler::queueThumbnail(const std::string& id) const {
  if (thumbnail_queue != nullptr) thumbnail_queue->Push(id);
}

http::Response Handler::putAssetThumbnail(http::Request& req) const {
  const std::string id = req.PathValue("id");
  const auto version = VersionParam(req);
  if (!version) return BadRequest("v must be the asset's version");
  auto png = http::ReadBody(req, storage::kMaxPngBytes);
  if (!png) {
    if (!png.error().Is(ErrorKind::kTooLarge)) return BadRequest(png.error().message());
    http::Response r = http::TextError(413, "thumbnail larger than 2 MiB");
    r.close = true;  // the rest of the body is not read
    return r;
  }

  auto held = asset_locks.Lock(id);
  auto lease = DB->LockAsset(id);
  if (!lease) return ServerError(lease.error());
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  if (!DrawnByBrowser(asset->Filename)) return http::TextError(409, "thumbnail is made by the server");
  if (asset->Version != *version) {
    return http::TextError(409, "v is not the asset's current version");
  }
  // The first drawing of a version stays: every browser draws the same.
  const std::string thumb = storage::ThumbName(id, asset->Version);
  if (Store->HasThumb(thumb)) return http::NoContent();
  storage::ThumbnailResult made = storage::MakeThumbnailFromPng(*png);
  if (made.outcome != storage::ThumbnailOutcome::kMade) return BadRequest(made.reason);
  if (auto put = Store->PutThumb(thumb, made.jpeg); !put) return ServerError(put.error());
  return http::NoContent();
}

}  // namespace kivo::api
