// Thumbnails (rule 7 of library.h): named by the asset's version, made
// under the asset's hold, so that two requests for the same missing one
// make it once and no new version, restore or delete changes the file
// while it is read.
#include <cstdint>
#include <optional>

#include "db/catalogue.h"
#include "library/library.h"
#include "storage/names.h"
#include "storage/thumbnail.h"
#include "util/log.h"

namespace kivo::library {

namespace {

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

bool Library::HasThumbnail(const std::string& id, int64_t version) const {
  return store_.HasThumb(storage::ThumbName(id, version));
}

bool Library::ThumbnailRefused(const std::string& id, int64_t version) const {
  return thumbnail_failures_.Contains(id, version);
}

OpenedFile Library::OpenThumbnail(const std::string& id, int64_t version) const {
  std::string name = storage::ThumbName(id, version);
  auto file = store_.OpenThumb(name);
  return OpenedFile{std::move(name), std::move(file)};
}

Result<Outcome<std::optional<int64_t>>> Library::MakeThumbnail(const std::string& id) const {
  using Out = Outcome<std::optional<int64_t>>;
  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  auto asset = catalogue_.GetAsset(id);
  if (!asset) return Fail(std::move(asset).error());
  if (!*asset) return Out{Found::kNoAsset};
  const int64_t version = (*asset)->Version;
  const std::string thumb = storage::ThumbName(id, version);
  if (store_.HasThumb(thumb)) return Out{Found::kYes, version};
  if (thumbnail_failures_.Contains(id, version)) return Out{};
  const std::string what = "thumbnail of " + id + " v" + std::to_string(version);
  auto source = store_.Fetch(storage::CurrentName(id, (*asset)->Filename));
  if (!source) {
    // A missing file has no thumbnail to give, but may come back (a store
    // restored from backup): not remembered.
    if (source.error().Is(ErrorKind::kNotFound)) return Out{};
    LogLine(what + ": " + source.error().message());
    return Fail(std::move(source).error());
  }
  storage::ThumbnailResult made = storage::MakeThumbnail(source->path());
  if (made.outcome == storage::ThumbnailOutcome::kMade) {
    if (auto put = store_.PutThumb(thumb, made.jpeg); !put) {
      LogLine(what + ": " + put.error().message());
      return Fail(std::move(put).error());
    }
    CheckInDebug(id);
    return Out{Found::kYes, version};
  }
  // Whatever the reason, this file gets no other answer: remembered, so it
  // is never read for a thumbnail again. A refused file is worth a line.
  thumbnail_failures_.Add(id, version);
  if (made.outcome == storage::ThumbnailOutcome::kUndecodable) LogLine(what + ": " + made.reason);
  return Out{};
}

Result<Outcome<DrawnThumbnail>> Library::PutDrawnThumbnail(const std::string& id, int64_t version,
                                                           std::string_view png) const {
  using Out = Outcome<DrawnThumbnail>;
  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  auto asset = catalogue_.GetAsset(id);
  if (!asset) return Fail(std::move(asset).error());
  if (!*asset) return Out{Found::kNoAsset};
  if (!DrawnByBrowser((*asset)->Filename)) return Out{Found::kYes, {Drawn::kNotDrawnByBrowser}};
  if ((*asset)->Version != version) return Out{Found::kYes, {Drawn::kNotCurrent}};
  // The first drawing of a version stays: every browser draws the same.
  const std::string thumb = storage::ThumbName(id, version);
  if (store_.HasThumb(thumb)) return Out{Found::kYes, {Drawn::kAlreadyThere}};
  storage::ThumbnailResult made = storage::MakeThumbnailFromPng(png);
  if (made.outcome != storage::ThumbnailOutcome::kMade) {
    return Out{Found::kYes, {Drawn::kRefused, std::move(made.reason)}};
  }
  if (auto put = store_.PutThumb(thumb, made.jpeg); !put) return Fail(std::move(put).error());
  CheckInDebug(id);
  return Out{Found::kYes, {Drawn::kStored}};
}

}  // namespace kivo::library
