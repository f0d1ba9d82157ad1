#include "storage/s3_sweep.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "storage/names.h"
#include "util/text.h"
#include "util/uuid.h"

namespace kivo::storage {

namespace {

constexpr std::string_view kFilesPrefix = "files/";
constexpr std::string_view kThumbsPrefix = "thumbs/";
constexpr std::string_view kLostFoundPrefix = "lost+found/";

// The catalogue as it stood when the sweep began: the rows by asset id and
// every file name a row gives. Both point into files, so a large library's
// names are held once; not movable, so that they keep pointing there.
struct Snapshot {
  explicit Snapshot(db::CatalogueFiles read) : files(std::move(read)) {
    assets.reserve(files.Assets.size());
    names.reserve(files.Assets.size() + files.Versions.size());
    for (const auto& a : files.Assets) {
      assets.emplace(a.ID, &a);
      names.insert(a.Filename);
    }
    for (const auto& v : files.Versions) names.insert(v.Filename);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const db::CatalogueFiles files;
  std::unordered_map<std::string_view, const db::AssetFileRow*> assets;
  std::unordered_set<std::string_view> names;
};

// Whether s is one or more decimal digits.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The asset whose file the name under files/ would be: "<id><ext>" or
// "<id>-v<N><ext>". An id the snapshot knows is taken as it stands; any
// other is taken to hold no "-v" followed by digits alone, as UUIDs do not
// (storage/names.h, rule 3).
std::string OwnerOf(std::string_view name, const Snapshot& snap) {
  const std::string_view stem = name.substr(0, name.size() - Extension(name).size());
  if (snap.assets.contains(stem)) return std::string(stem);
  const size_t split = stem.rfind("-v");
  if (split != std::string_view::npos && AllDigits(stem.substr(split + 2))) {
    return std::string(stem.substr(0, split));
  }
  return std::string(stem);
}

// Whether the thumbnail name is one to keep (rule 5). Decided from the
// name and the rows alone: the number after the last "-v" holds none, so an
// id's own "-v" cannot confuse the split.
bool IsCurrentThumb(std::string_view name, const Snapshot& snap) {
  constexpr std::string_view kJpg = ".jpg";
  if (!name.ends_with(kJpg)) return false;
  const std::string_view stem = name.substr(0, name.size() - kJpg.size());
  if (snap.assets.contains(stem)) return true;
  const size_t split = stem.rfind("-v");
  if (split == std::string_view::npos) return false;
  auto row = snap.assets.find(stem.substr(0, split));
  return row != snap.assets.end() && ThumbName(row->first, row->second->Version) == name;
}

// Both locks of one asset, given up in the reverse order of their taking.
struct HeldAsset {
  std::unique_ptr<AssetHold> own;
  std::unique_ptr<db::Catalogue::AssetLease> lease;
};

class Sweeper {
 public:
  Sweeper(db::Catalogue& db, const S3Store& store, const ObjectSweepOptions& options,
          const Snapshot& snap)
      : db_(db), client_(store.client()), options_(options), snap_(snap) {}

  Result<ObjectSweepReport> Run() {
    // The listings' own errors name what was listed; the steps' errors
    // say which step failed.
    auto files = client_.List(kFilesPrefix, [this](const s3::ListEntry& e) { return OnFile(e); });
    if (!files) return Fail(std::move(files).error());
    auto thumbs = client_.List(kThumbsPrefix,
                               [this](const s3::ListEntry& e) { return OnThumb(e); });
    if (!thumbs) return Fail(std::move(thumbs).error());
    for (std::string_view space : {kFilesPrefix, kThumbsPrefix, kLostFoundPrefix}) {
      auto uploads = client_.ListUploads(space, [this](const s3::PendingUpload& u) {
        return OnUpload(u);
      });
      if (!uploads) return Fail(std::move(uploads).error());
    }
    return report_;
  }

 private:
  Status Stopped() const {
    if (options_.stop.stop_requested()) return Fail("stopped");
    return {};
  }

  // Whether a leftover written at t may be judged (rule 1); counts it as
  // left alone otherwise.
  bool Old(const std::optional<std::time_t>& t) {
    if (!t) {
      ++report_.undated;
      return false;
    }
    if (*t >= options_.cutoff) {
      ++report_.too_recent;
      return false;
    }
    return true;
  }

  Result<HeldAsset> Hold(const std::string& id) {
    HeldAsset held;
    if (options_.hold_asset) held.own = options_.hold_asset(id);
    auto lease = db_.LockAsset(id);
    if (!lease) return Fail(std::move(lease).error());
    held.lease = std::move(*lease);
    return held;
  }

  Status OnFile(const s3::ListEntry& e) {
    if (auto st = Stopped(); !st) return st;
    const std::string name = e.key.substr(kFilesPrefix.size());
    if (name.empty()) return {};  // a folder marker some tools make
    if (IsTempName(name)) {
      if (!Old(e.last_modified)) return {};
      if (auto st = client_.Delete(e.key); !st) {
        return Fail(std::move(st).error().Wrap("temporary objects"));
      }
      ++report_.temps_removed;
    } else if (IsPendingName(name)) {
      if (!Old(e.last_modified)) return {};
      if (auto st = SettlePending(name); !st) {
        return Fail(std::move(st).error().Wrap("pending objects"));
      }
    } else if (!snap_.names.contains(name)) {
      if (!Old(e.last_modified)) return {};
      if (auto st = RescueOrphan(name); !st) return Fail(std::move(st).error().Wrap("lost+found"));
    }
    return {};
  }

  // Rule 3 for one pending object. Decided and done under the asset's
  // locks: a node that replaces the asset writes this very name under them.
  Status SettlePending(const std::string& name) {
    auto parsed = ParsePendingName(name,
                                   [&](std::string_view id) { return snap_.assets.contains(id); });
    // An asset the snapshot does not hold is read under its locks all the
    // same: its id is then taken to hold no "-v".
    if (!parsed) parsed = ParsePendingName(name, [](std::string_view) { return true; });
    // A name that parses as no asset's pending file is no commit's either.
    if (!parsed) return RemovePending(name);

    auto held = Hold(parsed->id);
    if (!held) return Fail(std::move(held).error());
    auto asset = db_.GetAsset(parsed->id);
    if (!asset) return Fail(std::move(asset).error());
    if (!*asset || (*asset)->Version != parsed->version ||
        (*asset)->Filename != parsed->current_name) {
      return RemovePending(name);
    }
    if (auto st = client_.Copy(S3Store::FileKey(name), S3Store::FileKey(parsed->current_name));
        !st) {
      // Gone meanwhile: whoever took it finished the rename.
      if (st.error().Is(ErrorKind::kNotFound)) return {};
      return st;
    }
    if (auto st = client_.Delete(S3Store::FileKey(name)); !st) return st;
    ++report_.pending_rolled_forward;
    return {};
  }

  Status RemovePending(const std::string& name) {
    if (auto st = client_.Delete(S3Store::FileKey(name)); !st) return st;
    ++report_.pending_removed;
    return {};
  }

  // Rule 4 for an object the snapshot names nowhere.
  Status RescueOrphan(const std::string& name) {
    const std::string id = OwnerOf(name, snap_);
    auto held = Hold(id);
    if (!held) return Fail(std::move(held).error());
    auto named = NamedNow(id, name);
    if (!named) return Fail(std::move(named).error());
    if (*named) return {};

    std::string target = S3Store::LostFoundKey(name);
    if (auto there = client_.Head(target); there) {
      target += "." + NewUUID();
    } else if (!there.error().Is(ErrorKind::kNotFound)) {
      return Fail(std::move(there).error());
    }
    if (auto st = client_.Copy(S3Store::FileKey(name), target); !st) {
      if (st.error().Is(ErrorKind::kNotFound)) return {};  // gone meanwhile
      return st;
    }
    if (auto st = client_.Delete(S3Store::FileKey(name)); !st) return st;
    ++report_.moved_to_lost_found;
    return {};
  }

  // Whether a row of asset id names the file now; read under its locks.
  Result<bool> NamedNow(const std::string& id, const std::string& name) {
    auto asset = db_.GetAsset(id);
    if (!asset) return Fail(std::move(asset).error());
    if (*asset && (*asset)->Filename == name) return true;
    auto records = db_.ListAssetVersions(id);
    if (!records) return Fail(std::move(records).error());
    for (const auto& v : *records) {
      if (v.Filename == name) return true;
    }
    return false;
  }

  Status OnThumb(const s3::ListEntry& e) {
    if (auto st = Stopped(); !st) return st;
    const std::string_view name = std::string_view(e.key).substr(kThumbsPrefix.size());
    if (name.empty()) return {};
    const bool temp = IsTempName(name);
    if (!temp && IsCurrentThumb(name, snap_)) return {};
    if (!Old(e.last_modified)) return {};
    if (auto st = client_.Delete(e.key); !st) return Fail(std::move(st).error().Wrap("thumbnails"));
    ++(temp ? report_.temps_removed : report_.stale_thumbnails_removed);
    return {};
  }

  Status OnUpload(const s3::PendingUpload& u) {
    if (auto st = Stopped(); !st) return st;
    if (!Old(u.initiated)) return {};
    if (auto st = client_.AbortUpload(u.key, u.upload_id); !st) {
      return Fail(std::move(st).error().Wrap("unfinished uploads"));
    }
    ++report_.uploads_aborted;
    return {};
  }

  db::Catalogue& db_;
  const s3::Client& client_;
  const ObjectSweepOptions& options_;
  const Snapshot& snap_;
  ObjectSweepReport report_;
};

void AddCount(std::string& out, int n, std::string_view what) {
  if (n == 0) return;
  out += out.empty() ? "" : ", ";
  out += what;
  out += " ";
  out += std::to_string(n);
}

}  // namespace

bool ObjectSweepReport::Empty() const {
  return temps_removed == 0 && uploads_aborted == 0 && pending_rolled_forward == 0 &&
         pending_removed == 0 && moved_to_lost_found == 0 && stale_thumbnails_removed == 0 &&
         too_recent == 0 && undated == 0;
}

std::string ObjectSweepReport::Summary() const {
  std::string out;
  AddCount(out, temps_removed, "temporary objects removed:");
  AddCount(out, uploads_aborted, "unfinished uploads aborted:");
  AddCount(out, pending_rolled_forward, "pending files rolled forward:");
  AddCount(out, pending_removed, "pending files removed:");
  AddCount(out, moved_to_lost_found, "unnamed files moved to lost+found:");
  AddCount(out, stale_thumbnails_removed, "stale thumbnails removed:");
  AddCount(out, too_recent, "left as too recent to judge:");
  AddCount(out, undated, "left without a time from the store:");
  return "object store sweep: " + (out.empty() ? std::string("nothing to do") : out);
}

Result<ObjectSweepReport> SweepObjectStore(db::Catalogue& db, const S3Store& store,
                                           const ObjectSweepOptions& options) {
  auto files = db.ListCatalogueFiles();
  if (!files) return Fail(std::move(files).error().Wrap("object store sweep: read catalogue"));
  const Snapshot snap(std::move(*files));
  auto report = Sweeper(db, store, options, snap).Run();
  if (!report) return Fail(std::move(report).error().Wrap("object store sweep"));
  return report;
}

}  // namespace kivo::storage
