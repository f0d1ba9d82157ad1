// The operations that place, replace and remove an asset's files, each
// step placed by the rules at the top of library.h.
#include "library/library.h"

#include <cassert>
#include <utility>

#include "db/catalogue.h"
#include "storage/names.h"
#include "util/log.h"
#include "util/uuid.h"

namespace kivo::library {

namespace {

// The file that is to become an asset's current file, complete in the store.
struct NewCurrentFile {
  std::string temp_name;     // its temporary name in the store
  std::string extension_of;  // a name whose extension the stored name takes
  std::string original_name;
  std::string mime_type;
  std::string category;
  int64_t size = 0;
};

std::string MimeTypeOf(const FileDetails& details) {
  return details.content_type.empty() ? "application/octet-stream" : details.content_type;
}

// The version record of the file that asset has now, kept as its version
// copy, and the asset's row once next has become its current file.
std::pair<models::AssetVersion, models::Asset> ReplacementRows(const models::Asset& asset,
                                                               const NewCurrentFile& next) {
  models::AssetVersion record;
  record.ID = NewUUID();
  record.AssetID = asset.ID;
  record.Version = asset.Version;
  record.Filename = storage::VersionName(asset.ID, asset.Version, asset.Filename);
  record.OriginalName = asset.OriginalName;
  record.MimeType = asset.MimeType;
  record.Size = asset.Size;
  models::Asset current;
  current.ID = asset.ID;
  current.Filename = storage::CurrentName(asset.ID, next.extension_of);
  current.OriginalName = next.original_name;
  current.MimeType = next.mime_type;
  current.Category = next.category;
  current.Size = next.size;
  current.Version = asset.Version + 1;
  return {std::move(record), std::move(current)};
}

// After the commit: the pending file takes its stored name and the file
// under an old extension goes. The replacement is made whatever happens
// here (rule 2); a failure is logged and left to the reconcile, which rolls
// the pending file forward and moves a leftover old file to lost+found.
void PutInPlace(const storage::Store& store, const std::string& id, const std::string& pending,
                const std::string& new_name, const std::string& old_name) {
  if (auto st = store.Rename(pending, new_name); !st) {
    LogLine("replace file of asset " + id + ": " + st.error().message() +
            " (the start-up sweep finishes it)");
    return;
  }
  // Ignoring errors on purpose: the asset already names its new file.
  if (new_name != old_name) (void)store.Remove(old_name);
  if (auto st = store.Sync(); !st) {
    LogLine("replace file of asset " + id + ": " + st.error().message());
  }
}

// Makes next the asset's current file (rules 1 to 4): copies the current
// file aside as the version with the asset's current number, moves next to
// its pending name, commits the record and the asset's new file and number
// in one transaction, then puts the new file in place. The caller holds the
// asset and read it under the hold; next.temp_name is gone afterwards
// unless this fails before moving it.
//
// On failure gives the failing step's error and leaves the asset as it was,
// with nothing of the operation left in the store.
Status ReplaceCurrentFile(db::Catalogue& db, const storage::Store& store,
                          const models::Asset& asset, const NewCurrentFile& next) {
  const std::string old_name = storage::CurrentName(asset.ID, asset.Filename);
  const std::string copy_name = storage::VersionName(asset.ID, asset.Version, asset.Filename);
  const std::string new_name = storage::CurrentName(asset.ID, next.extension_of);
  const std::string pending = storage::PendingName(asset.ID, asset.Version + 1, next.extension_of);

  if (auto st = store.CheckRenameTarget(new_name); !st) return st;
  if (auto st = store.Copy(old_name, copy_name); !st) return st;
  // Until the commit, every way out removes what was written (rule 4); no
  // record names the copy before it (rule 3).
  storage::TempFile copy(store, copy_name);
  if (auto st = store.Rename(next.temp_name, pending); !st) return st;
  storage::TempFile waiting(store, pending);
  if (auto st = store.Sync(); !st) return st;

  auto [record, current] = ReplacementRows(asset, next);
  if (auto st = db.CommitReplacement(record, current); !st) return st;
  copy.Release();
  waiting.Release();
  PutInPlace(store, asset.ID, pending, new_name, old_name);
  // Ignoring errors on purpose: a thumbnail is named by its version, so the
  // old one is never served again (rule 7) and at worst wastes space.
  (void)store.RemoveThumb(storage::ThumbName(asset.ID, asset.Version));
  return {};
}

}  // namespace

std::string Category(std::string_view file_name) {
  return storage::Category(file_name);
}

Status CheckStorableName(std::string_view file_name) {
  return storage::CheckStorableName(file_name);
}

Result<AssetHold> Library::Hold(const std::string& id) const {
  return AssetHold::Take(locks_, catalogue_, id);
}

Result<Received> Library::Receive(std::string_view id, Reader& r) const {
  auto saved = store_.SaveTemp(id, r);
  if (!saved) return Fail(std::move(saved).error());
  return Received{storage::TempFile(store_, std::move(saved->name)), saved->size};
}

// The file waits under its pending name while the row is inserted and takes
// its stored name only after that commit (rules 1 and 2). The asset is held
// from before the commit until the file has its name, so that a delete or a
// version operation by a client that saw the new row in a listing waits for
// the file: a delete in between would remove the row and leave the file
// under a name no row has once the rename lands.
Result<models::Asset> Library::Add(const std::string& id, Received file, const FileDetails& details,
                                   std::string description) const {
  models::Asset asset;
  asset.ID = id;
  asset.Filename = storage::CurrentName(id, details.file_name);
  asset.OriginalName = details.file_name;
  asset.MimeType = MimeTypeOf(details);
  asset.Category = storage::Category(details.file_name);
  asset.Size = file.size;
  asset.Description = std::move(description);

  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  const std::string pending = storage::PendingName(id, 1, asset.Filename);
  if (auto moved = store_.Rename(file.temp.name(), pending); !moved) {
    return Fail(std::move(moved).error());
  }
  file.temp.Release();
  storage::TempFile waiting(store_, pending);  // removed unless the row gets in
  if (auto synced = store_.Sync(); !synced) return Fail(std::move(synced).error());
  if (auto inserted = catalogue_.InsertAsset(asset); !inserted) {
    return Fail(std::move(inserted).error());
  }
  waiting.Release();
  if (auto placed = store_.Rename(pending, asset.Filename); !placed) {
    LogLine("upload of asset " + id + ": " + placed.error().message() +
            " (the start-up sweep finishes it)");
  } else if (auto synced = store_.Sync(); !synced) {
    LogLine("upload of asset " + id + ": " + synced.error().message());
  }
  QueueThumbnail(id);
  CheckInDebug(id);
  // Not read back: the catalogue gives a new row version 1 and no lists.
  asset.Version = 1;
  return asset;
}

Result<Outcome<std::optional<models::Asset>>> Library::Replace(const std::string& id, Received file,
                                                               const FileDetails& details) const {
  using Out = Outcome<std::optional<models::Asset>>;
  NewCurrentFile next;
  next.temp_name = file.temp.name();
  next.extension_of = details.file_name;
  next.original_name = details.file_name;
  next.mime_type = MimeTypeOf(details);
  next.category = storage::Category(details.file_name);
  next.size = file.size;

  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  // Deleted or replaced while the file was received?
  auto asset = catalogue_.GetAsset(id);
  if (!asset) return Fail(std::move(asset).error());
  if (!*asset) return Out{Found::kNoAsset};
  if (auto st = ReplaceCurrentFile(catalogue_, store_, **asset, next); !st) {
    return Fail(std::move(st).error());
  }
  file.temp.Release();
  QueueThumbnail(id);
  CheckInDebug(id);
  auto now = catalogue_.GetAsset(id);
  if (!now) return Fail(std::move(now).error());
  return Out{Found::kYes, std::move(*now)};
}

Result<Outcome<std::optional<models::Asset>>> Library::Restore(const std::string& id,
                                                               int64_t version) const {
  using Out = Outcome<std::optional<models::Asset>>;
  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  auto asset = catalogue_.GetAsset(id);
  if (!asset) return Fail(std::move(asset).error());
  if (!*asset) return Out{Found::kNoAsset};
  auto record = catalogue_.GetAssetVersion(id, version);
  if (!record) return Fail(std::move(record).error());
  if (!*record) return Out{Found::kNoVersion};
  const models::AssetVersion& restored = **record;

  // The restored copy is duplicated first, so that a copy that cannot be
  // read fails the operation before anything has changed. It stays as it is.
  storage::TempFile fresh(store_, storage::TempName(id, NewUUID()));
  if (auto st = store_.Copy(restored.Filename, fresh.name()); !st) {
    return Fail(std::move(st).error());
  }
  NewCurrentFile next;
  next.temp_name = fresh.name();
  next.extension_of = restored.Filename;
  next.original_name = restored.OriginalName;
  next.mime_type = restored.MimeType;
  next.category = storage::Category(restored.OriginalName);
  next.size = restored.Size;
  if (auto st = ReplaceCurrentFile(catalogue_, store_, **asset, next); !st) {
    return Fail(std::move(st).error());
  }
  fresh.Release();
  QueueThumbnail(id);
  CheckInDebug(id);
  auto now = catalogue_.GetAsset(id);
  if (!now) return Fail(std::move(now).error());
  return Out{Found::kYes, std::move(*now)};
}

Result<Outcome<Done>> Library::Delete(const std::string& id) const {
  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  auto asset = catalogue_.GetAsset(id);
  if (!asset) return Fail(std::move(asset).error());
  if (!*asset) return Outcome<Done>{Found::kNoAsset};
  if (auto st = store_.CheckRemovable(); !st) return Fail(std::move(st).error());
  if (auto st = catalogue_.DeleteAsset(id); !st) return Fail(std::move(st).error());
  // Ignoring errors on purpose: the asset is gone, and what cannot be
  // removed now is left to the reconcile (rule 5).
  (void)store_.Delete(id, (*asset)->Filename);
  (void)store_.RemoveThumb(storage::ThumbName(id, (*asset)->Version));
  (void)store_.RemoveVersionCopies(id);
  CheckInDebug(id);
  return Outcome<Done>{};
}

Result<Outcome<Done>> Library::DeleteVersion(const std::string& id, int64_t version) const {
  auto held = Hold(id);
  if (!held) return Fail(std::move(held).error());
  auto record = catalogue_.GetAssetVersion(id, version);
  if (!record) return Fail(std::move(record).error());
  if (!*record) return Outcome<Done>{Found::kNoVersion};
  if (auto st = store_.CheckRemovable(); !st) return Fail(std::move(st).error());
  if (auto st = catalogue_.DeleteAssetVersion(id, version); !st) {
    return Fail(std::move(st).error());
  }
  // Ignoring errors on purpose: the record is gone, so the operation has
  // succeeded; a copy that is missing already is fine, and one that stays
  // is moved to lost+found by the reconcile (rule 5).
  (void)store_.Remove((*record)->Filename);
  CheckInDebug(id);
  return Outcome<Done>{};
}

// Between the commit that makes a file current and its rename, the row
// names a file that still waits under its pending name (rule 2): it is
// complete, so it is served from there. The stored name is tried again
// last, in case the rename came between the two looks.
OpenedFile Library::OpenCurrent(const models::Asset& asset) const {
  std::string name = storage::CurrentName(asset.ID, asset.Filename);
  auto file = store_.Open(name);
  if (!file && file.error().Is(ErrorKind::kNotFound)) {
    file = store_.Open(storage::PendingName(asset.ID, asset.Version, asset.Filename));
    if (!file && file.error().Is(ErrorKind::kNotFound)) file = store_.Open(name);
  }
  return OpenedFile{std::move(name), std::move(file)};
}

OpenedFile Library::OpenVersion(const models::AssetVersion& record) const {
  return OpenedFile{record.Filename, store_.Open(record.Filename)};
}

void Library::QueueThumbnail(const std::string& id) const {
  if (thumbnail_queue_ != nullptr) thumbnail_queue_->Push(id);
}

Status Library::CheckAsset(const std::string& id) const {
  auto asset = catalogue_.GetAsset(id);
  if (!asset) return Fail(std::move(asset.error()));
  if (!*asset) return {};
  const models::Asset& a = **asset;
  auto current = store_.Open(a.Filename);
  if (!current && current.error().Is(ErrorKind::kNotFound)) {
    current = store_.Open(storage::PendingName(a.ID, a.Version, a.Filename));
  }
  if (!current) return Fail("asset " + id + ": current file " + a.Filename + " is missing");
  const int64_t size = static_cast<int64_t>(current->content->size());
  if (size != a.Size) {
    return Fail("asset " + id + ": current file has " + std::to_string(size) +
                " bytes, the record says " + std::to_string(a.Size));
  }
  auto records = catalogue_.ListAssetVersions(id);
  if (!records) return Fail(std::move(records.error()));
  for (const auto& v : *records) {
    if (v.Version >= a.Version) {
      return Fail("asset " + id + ": version record " + std::to_string(v.Version) +
                  " is not below the asset's number " + std::to_string(a.Version));
    }
    if (!store_.Open(v.Filename)) {
      return Fail("asset " + id + ": the copy " + v.Filename + " of version " +
                  std::to_string(v.Version) + " is missing");
    }
  }
  return {};
}

void Library::CheckInDebug([[maybe_unused]] const std::string& id) const {
#ifndef NDEBUG
  if (auto st = CheckAsset(id); !st) {
    LogLine("invariant broken: " + st.error().message());
    assert(false && "library invariants broken");
  }
#endif
}

}  // namespace kivo::library
