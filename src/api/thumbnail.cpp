// The thumbnail of an asset's current file ("/api/assets/{id}/thumbnail"):
// served from ThumbsDir, made on the first request that finds none.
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
#include "db/db.h"
#include "storage/store.h"
#include "storage/thumbnail.h"
#include "util/log.h"

#include <sys/stat.h>

namespace kivo::api {

namespace {

constexpr const char* kForever = "public, max-age=31536000, immutable";

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

http::Response NoThumbnail() {
  return NotFound("no thumbnail");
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

// Under the asset's lock: the asset as it is now, and its thumbnail made
// unless it exists or its file was refused before. Gives the version whose
// thumbnail exists, nullopt when there is none to be had, or the reply that
// ends the request (the asset is gone, writing the thumbnail failed).
std::expected<std::optional<int64_t>, http::Response> Handler::makeThumbnail(
    const std::string& id) const {
  auto held = asset_locks.Lock(id);
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  const std::string path = Store->ThumbPath(id, asset->Version);
  if (IsRegularFile(path)) return asset->Version;
  if (thumbnail_failures.Contains(id, asset->Version)) return std::nullopt;
  auto made = storage::MakeThumbnail(Store->SavePath(id, asset->Filename), path);
  if (!made) return std::unexpected(ServerError(made.error()));
  switch (made->outcome) {
    case storage::ThumbnailOutcome::kMade: return asset->Version;
    case storage::ThumbnailOutcome::kNotAnImage: return std::nullopt;
    case storage::ThumbnailOutcome::kUndecodable: break;
  }
  thumbnail_failures.Add(id, asset->Version);
  LogLine("thumbnail of " + id + " v" + std::to_string(asset->Version) + ": " + made->reason);
  return std::nullopt;
}

http::Response Handler::getAssetThumbnail(http::Request& req) const {
  const std::string id = req.PathValue("id");
  auto asset = FindAsset(*DB, id);
  if (!asset) return std::move(asset.error());
  int64_t version = asset->Version;
  if (!IsRegularFile(Store->ThumbPath(id, version))) {
    if (thumbnail_failures.Contains(id, version)) return NoThumbnail();
    auto made = makeThumbnail(id);
    if (!made) return std::move(made.error());
    if (!*made) return NoThumbnail();
    version = **made;
  }
  // The thumbnail of a version never changes, so its name is its tag.
  http::Response base;
  base.headers.Set("ETag", "\"" + storage::ThumbName(id, version) + "\"");
  const bool versioned = QueryValue(req.raw_query, "v") == std::to_string(version);
  base.headers.Set("Cache-Control", versioned ? kForever : "no-cache");
  return ServeAssetFile(req, Store->ThumbPath(id, version), std::move(base));
}

}  // namespace kivo::api
