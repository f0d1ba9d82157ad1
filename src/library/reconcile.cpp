#include "library/reconcile.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/catalogue.h"
#include "library/library.h"
#include "storage/names.h"
#include "util/text.h"

namespace kivo::library {

namespace {

using storage::ListedFile;
using storage::Space;

// The catalogue as it stood when the reconcile began: the rows by asset id
// and every file name a row gives. Both point into files, so a large
// library's names are held once; not movable, so that they keep pointing
// there.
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

// The asset whose file the name in the files space would be: "<id><ext>"
// or "<id>-v<N><ext>". An id the snapshot knows is taken as it stands; any
// other is taken to hold no "-v" followed by digits alone, as UUIDs do not
// (storage/names.h, rule 3).
std::string OwnerOf(std::string_view name, const Snapshot& snap) {
  const std::string_view stem = name.substr(0, name.size() - storage::Extension(name).size());
  if (snap.assets.contains(stem)) return std::string(stem);
  const size_t split = stem.rfind("-v");
  if (split != std::string_view::npos && AllDigits(stem.substr(split + 2))) {
    return std::string(stem.substr(0, split));
  }
  return std::string(stem);
}

// Whether the thumbnail name is one to keep (step 5). Decided from the name
// and the rows alone, so that a library of a million assets does not build
// every name it could hold: the number after the last "-v" holds none, so
// an id's own "-v" cannot confuse the split.
bool IsCurrentThumb(std::string_view name, const Snapshot& snap) {
  constexpr std::string_view kJpg = ".jpg";
  if (!name.ends_with(kJpg)) return false;
  const std::string_view stem = name.substr(0, name.size() - kJpg.size());
  if (snap.assets.contains(stem)) return true;
  const size_t split = stem.rfind("-v");
  if (split == std::string_view::npos) return false;
  auto row = snap.assets.find(stem.substr(0, split));
  return row != snap.assets.end() && storage::ThumbName(row->first, row->second->Version) == name;
}

class Reconciler {
 public:
  Reconciler(const Library& library, const ReconcileOptions& options, const Snapshot& snap)
      : library_(library),
        db_(library.catalogue()),
        store_(library.store()),
        options_(options),
        snap_(snap) {}

  Result<ReconcileReport> Run() {
    // The listings' own errors name what was listed; the steps' errors
    // say which step failed.
    if (auto st = store_.List(Space::kFiles, [this](const ListedFile& f) { return OnFile(f); });
        !st) {
      return Fail(std::move(st).error());
    }
    if (auto st = store_.List(Space::kThumbs, [this](const ListedFile& f) { return OnThumb(f); });
        !st) {
      return Fail(std::move(st).error());
    }
    if (auto st = store_.ListUnfinished(
            [this](const storage::UnfinishedWrite& w) { return OnUnfinished(w); });
        !st) {
      return Fail(std::move(st).error());
    }
    if (!options_.cutoff) {
      if (auto st = PutRowsRight(); !st) return Fail(std::move(st).error().Wrap("version records"));
      ReportCurrentFiles();
    }
    if (auto st = store_.Sync(); !st) return Fail(std::move(st).error());
    return report_;
  }

 private:
  Status Stopped() const {
    if (options_.stop.stop_requested()) return Fail("stopped");
    return {};
  }

  // Whether a leftover written at t may be judged (step 1); counts it as
  // left alone otherwise.
  bool Old(const std::optional<std::time_t>& t) {
    if (!options_.cutoff) return true;
    if (!t) {
      ++report_.undated;
      return false;
    }
    if (*t >= *options_.cutoff) {
      ++report_.too_recent;
      return false;
    }
    return true;
  }

  Result<AssetHold> Hold(const std::string& id) {
    auto held = library_.Hold(id);
    if (held && options_.held) options_.held(id);
    return held;
  }

  // The size of a file the snapshot names, as found, for steps 6 and 8. A
  // file a pending one rolled onto is known by the pending one's size
  // (replace), whatever the listing gave for the name before the rename.
  void NoteSize(std::string_view name, int64_t size, bool replace) {
    if (options_.cutoff) return;
    auto known = snap_.names.find(name);
    if (known == snap_.names.end()) return;
    if (replace) {
      sizes_.insert_or_assign(*known, size);
    } else {
      sizes_.emplace(*known, size);
    }
  }

  Status OnFile(const ListedFile& f) {
    if (auto st = Stopped(); !st) return st;
    const std::string& name = f.name;
    if (storage::IsTempName(name)) {
      if (!Old(f.modtime)) return {};
      if (auto st = store_.Discard(Space::kFiles, name); !st) {
        return Fail(std::move(st).error().Wrap("temporary objects"));
      }
      ++report_.temps_removed;
    } else if (storage::IsPendingName(name)) {
      if (!Old(f.modtime)) return {};
      if (auto st = SettlePending(f); !st) {
        return Fail(std::move(st).error().Wrap("pending objects"));
      }
    } else if (!snap_.names.contains(name)) {
      if (!Old(f.modtime)) return {};
      if (auto st = RescueOrphan(name); !st) return Fail(std::move(st).error().Wrap("lost+found"));
    } else {
      NoteSize(name, f.size, false);
    }
    return {};
  }

  // Step 3 for one pending file. Decided and done holding the asset: a
  // process that replaces the asset writes this very name under the hold.
  Status SettlePending(const ListedFile& f) {
    const std::string& name = f.name;
    auto parsed = storage::ParsePendingName(name, [&](std::string_view id) {
      return snap_.assets.contains(id);
    });
    // An asset the snapshot does not hold is read under its hold all the
    // same: its id is then taken to hold no "-v".
    if (!parsed) parsed = storage::ParsePendingName(name, [](std::string_view) { return true; });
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
    if (auto st = store_.Rename(name, parsed->current_name); !st) {
      // Gone meanwhile: whoever took it finished the rename.
      if (st.error().Is(ErrorKind::kNotFound)) return {};
      return st;
    }
    NoteSize(parsed->current_name, f.size, true);
    ++report_.pending_rolled_forward;
    return {};
  }

  Status RemovePending(const std::string& name) {
    if (auto st = store_.Discard(Space::kFiles, name); !st) return st;
    ++report_.pending_removed;
    return {};
  }

  // Step 4 for a file the snapshot names nowhere.
  Status RescueOrphan(const std::string& name) {
    const std::string id = OwnerOf(name, snap_);
    auto held = Hold(id);
    if (!held) return Fail(std::move(held).error());
    auto named = NamedNow(id, name);
    if (!named) return Fail(std::move(named).error());
    if (*named) return {};
    if (auto st = store_.MoveToLostFound(name); !st) {
      if (st.error().Is(ErrorKind::kNotFound)) return {};  // gone meanwhile
      return st;
    }
    ++report_.moved_to_lost_found;
    return {};
  }

  // Whether a row of asset id names the file now; read under its hold.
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

  Status OnThumb(const ListedFile& f) {
    if (auto st = Stopped(); !st) return st;
    const bool temp = storage::IsTempName(f.name);
    if (!temp && IsCurrentThumb(f.name, snap_)) return {};
    if (!Old(f.modtime)) return {};
    if (auto st = store_.Discard(Space::kThumbs, f.name); !st) {
      return Fail(std::move(st).error().Wrap("thumbnails"));
    }
    ++(temp ? report_.temps_removed : report_.stale_thumbnails_removed);
    return {};
  }

  Status OnUnfinished(const storage::UnfinishedWrite& w) {
    if (auto st = Stopped(); !st) return st;
    if (!Old(w.started)) return {};
    if (auto st = store_.AbortUnfinished(w); !st) {
      return Fail(std::move(st).error().Wrap("unfinished uploads"));
    }
    ++report_.uploads_aborted;
    return {};
  }

  // Steps 6 and 7, from the sizes the listing found.
  Status PutRowsRight() {
    std::unordered_map<std::string_view, int64_t> highest;  // asset id -> highest kept number
    for (const auto& v : snap_.files.Versions) {
      if (!sizes_.contains(v.Filename)) {
        if (auto st = db_.DeleteAssetVersion(v.AssetID, v.Version); !st) return st;
        ++report_.records_without_copy;
        continue;
      }
      auto [it, fresh] = highest.emplace(v.AssetID, v.Version);
      if (!fresh && v.Version > it->second) it->second = v.Version;
    }
    for (const auto& a : snap_.files.Assets) {
      auto it = highest.find(a.ID);
      if (it == highest.end() || it->second < a.Version) continue;
      if (auto st = db_.RaiseAssetVersion(a.ID, it->second + 1); !st) return st;
      ++report_.numbers_raised;
    }
    return {};
  }

  // Step 8.
  void ReportCurrentFiles() {
    for (const auto& a : snap_.files.Assets) {
      auto size = sizes_.find(a.Filename);
      if (size == sizes_.end()) {
        report_.missing_current.push_back(a.ID);
      } else if (size->second != a.Size) {
        report_.size_mismatch.push_back(a.ID);
      }
    }
  }

  const Library& library_;
  db::Catalogue& db_;
  const storage::Store& store_;
  const ReconcileOptions& options_;
  const Snapshot& snap_;
  // Alone only: the sizes of the files the snapshot names, by name.
  std::unordered_map<std::string_view, int64_t> sizes_;
  ReconcileReport report_;
};

void AddCount(std::string& out, int n, std::string_view what) {
  if (n == 0) return;
  out += out.empty() ? "" : ", ";
  out += what;
  out += " ";
  out += std::to_string(n);
}

// Ids named in one line of the log at most; a larger library whose files
// went missing gets their count and the first of them.
constexpr size_t kIdsNamed = 20;

void AddIds(std::string& out, const std::vector<std::string>& ids, std::string_view what) {
  if (ids.empty()) return;
  out += out.empty() ? "" : ", ";
  out += what;
  if (ids.size() > kIdsNamed) out += " " + std::to_string(ids.size()) + ", the first:";
  for (size_t i = 0; i < ids.size() && i < kIdsNamed; ++i) out += " " + ids[i];
}

}  // namespace

bool ReconcileReport::Empty() const {
  return temps_removed == 0 && uploads_aborted == 0 && pending_rolled_forward == 0 &&
         pending_removed == 0 && records_without_copy == 0 && numbers_raised == 0 &&
         moved_to_lost_found == 0 && stale_thumbnails_removed == 0 && too_recent == 0 &&
         undated == 0 && missing_current.empty() && size_mismatch.empty();
}

std::string ReconcileReport::Summary(std::string_view label) const {
  std::string out;
  AddCount(out, temps_removed, "temporary files removed:");
  AddCount(out, uploads_aborted, "unfinished uploads aborted:");
  AddCount(out, pending_rolled_forward, "pending files rolled forward:");
  AddCount(out, pending_removed, "pending files removed:");
  AddCount(out, records_without_copy, "version records without their copy removed:");
  AddCount(out, numbers_raised, "asset numbers raised above their records:");
  AddCount(out, moved_to_lost_found, "unnamed files moved to lost+found:");
  AddCount(out, stale_thumbnails_removed, "stale thumbnails removed:");
  AddCount(out, too_recent, "left as too recent to judge:");
  AddCount(out, undated, "left without a time from the store:");
  AddIds(out, missing_current, "assets missing their file:");
  AddIds(out, size_mismatch, "assets whose file size differs from the record:");
  return std::string(label) + ": " + (out.empty() ? std::string("nothing to do") : out);
}

Result<ReconcileReport> Library::Reconcile(const ReconcileOptions& options) const {
  auto files = catalogue_.ListCatalogueFiles();
  if (!files) return Fail(std::move(files).error().Wrap(options.context + ": read catalogue"));
  const Snapshot snap(std::move(*files));
  auto report = Reconciler(*this, options, snap).Run();
  if (!report) return Fail(std::move(report).error().Wrap(options.context));
  return report;
}

}  // namespace kivo::library
