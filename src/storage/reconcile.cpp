#include "storage/reconcile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "util/uuid.h"

namespace kivo::storage {

namespace {

// The catalogue's rows by asset id, and the file names that rows name. Both
// point into the CatalogueFiles they were made from, which must outlive
// them: a large library's names are held once.
using AssetsById = std::unordered_map<std::string_view, const db::AssetFileRow*>;
using NameSet = std::unordered_set<std::string_view>;

// The names of the regular files directly in dir. The directory entry's
// type answers without a stat where the file system gives it.
Result<std::vector<std::string>> RegularFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(ErrnoError(errno, "list " + dir));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// A directory held open, so that the sweep's stat of every stored file looks
// up one name each rather than walking the whole path.
class OpenDir {
 public:
  static Result<OpenDir> Open(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(ErrnoError(errno, "open " + dir));
    return OpenDir(fd);
  }
  OpenDir(OpenDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenDir& operator=(OpenDir&&) = delete;
  ~OpenDir() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The size of the regular file name in the directory, or nullopt when
  // there is none.
  std::optional<int64_t> FileSize(const std::string& name) const {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
  }

 private:
  explicit OpenDir(int fd) : fd_(fd) {}
  int fd_;
};

// Step 2 for one pending file.
Status SettlePending(const LocalStore& store, const std::string& name, const AssetsById& assets,
                     SweepReport& report) {
  const std::string path = JoinPath(store.FilesDir, name);
  auto parsed = ParsePendingName(name, [&](std::string_view id) { return assets.contains(id); });
  if (parsed) {
    const db::AssetFileRow& row = *assets.at(parsed->id);
    if (row.Version == parsed->version && row.Filename == parsed->current_name) {
      if (auto st = RenameFile(path, JoinPath(store.FilesDir, row.Filename)); !st) return st;
      ++report.pending_rolled_forward;
      return {};
    }
  }
  if (auto st = RemoveFile(path); !st) return st;
  ++report.pending_removed;
  return {};
}

// Step 5 for one file: moves it into the lost+found directory.
Status MoveToLostFound(const LocalStore& store, const std::string& name) {
  if (auto made = MakeDirs(store.LostFoundDir, 0755); !made) return made;
  std::string target = JoinPath(store.LostFoundDir, name);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) target += "." + NewUUID();
  return RenameFile(JoinPath(store.FilesDir, name), target);
}

// Steps 3 and 4: gives the version file names that stay.
Result<NameSet> ReconcileRecords(db::Catalogue& db, const OpenDir& files,
                                 const db::CatalogueFiles& cat, SweepReport& report) {
  NameSet kept;
  std::unordered_map<std::string_view, int64_t> highest;  // asset id -> highest kept number
  for (const auto& v : cat.Versions) {
    if (!files.FileSize(v.Filename)) {
      if (auto st = db.DeleteAssetVersion(v.AssetID, v.Version); !st) return Fail(st.error());
      ++report.records_without_copy;
      continue;
    }
    kept.insert(v.Filename);
    auto [it, fresh] = highest.emplace(v.AssetID, v.Version);
    if (!fresh && v.Version > it->second) it->second = v.Version;
  }
  for (const auto& a : cat.Assets) {
    auto it = highest.find(a.ID);
    if (it == highest.end() || it->second < a.Version) continue;
    if (auto st = db.RaiseAssetVersion(a.ID, it->second + 1); !st) return Fail(st.error());
    ++report.numbers_raised;
  }
  return kept;
}

// Whether name is a thumbnail to keep: "<id>-v<N>.jpg" of an asset at
// version N, or an asset's unversioned "<id>.jpg", which this server never
// writes but other tools may place (it goes with its asset). Decided from
// the name and the rows alone, so that a library of a million assets does
// not build every name it could hold. An id's "-v" cannot confuse the split:
// the number that follows the last "-v" holds none.
bool IsCurrentThumb(std::string_view name, const AssetsById& assets) {
  constexpr std::string_view kJpg = ".jpg";
  if (!name.ends_with(kJpg)) return false;
  const std::string_view stem = name.substr(0, name.size() - kJpg.size());
  if (assets.contains(stem)) return true;
  const size_t split = stem.rfind("-v");
  if (split == std::string_view::npos) return false;
  auto row = assets.find(stem.substr(0, split));
  return row != assets.end() && ThumbName(row->first, row->second->Version) == name;
}

// Step 1 in ThumbsDir: what is not a current thumbnail goes.
Status SweepThumbnails(const LocalStore& store, const AssetsById& assets, SweepReport& report) {
  auto names = RegularFiles(store.ThumbsDir);
  if (!names) return Fail(std::move(names.error()));
  for (const auto& name : *names) {
    if (IsCurrentThumb(name, assets)) continue;
    if (auto st = RemoveFile(JoinPath(store.ThumbsDir, name)); !st) return st;
    ++(IsTempName(name) ? report.temps_removed : report.stale_thumbnails_removed);
  }
  return {};
}

Result<SweepReport> Sweep(db::Catalogue& db, const LocalStore& store) {
  SweepReport report;
  auto cat = db.ListCatalogueFiles();
  if (!cat) return Fail(std::move(cat.error()));
  AssetsById assets;
  assets.reserve(cat->Assets.size());
  for (const auto& a : cat->Assets) assets.emplace(a.ID, &a);

  auto names = RegularFiles(store.FilesDir);
  if (!names) return Fail(std::move(names.error()));
  for (const auto& name : *names) {
    if (IsTempName(name)) {
      if (auto st = RemoveFile(JoinPath(store.FilesDir, name)); !st) return Fail(st.error());
      ++report.temps_removed;
    } else if (IsPendingName(name)) {
      if (auto st = SettlePending(store, name, assets, report); !st) return Fail(st.error());
    }
  }

  if (auto st = SweepThumbnails(store, assets, report); !st) return Fail(st.error());

  auto files = OpenDir::Open(store.FilesDir);
  if (!files) return Fail(std::move(files.error()));
  auto kept = ReconcileRecords(db, *files, *cat, report);
  if (!kept) return Fail(std::move(kept.error()));
  for (const auto& a : cat->Assets) kept->insert(a.Filename);

  names = RegularFiles(store.FilesDir);
  if (!names) return Fail(std::move(names.error()));
  for (const auto& name : *names) {
    if (kept->contains(name)) continue;
    if (auto st = MoveToLostFound(store, name); !st) return Fail(st.error());
    ++report.moved_to_lost_found;
  }

  for (const auto& a : cat->Assets) {
    auto size = files->FileSize(a.Filename);
    if (!size) {
      report.missing_current.push_back(a.ID);
    } else if (*size != a.Size) {
      report.size_mismatch.push_back(a.ID);
    }
  }

  if (auto st = SyncDir(store.FilesDir); !st) return Fail(st.error());
  if (report.moved_to_lost_found > 0) {
    if (auto st = SyncDir(store.LostFoundDir); !st) return Fail(st.error());
  }
  return report;
}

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

bool SweepReport::Empty() const {
  return temps_removed == 0 && pending_rolled_forward == 0 && pending_removed == 0 &&
         records_without_copy == 0 && numbers_raised == 0 && moved_to_lost_found == 0 &&
         stale_thumbnails_removed == 0 &&
         missing_current.empty() && size_mismatch.empty();
}

std::string SweepReport::Summary() const {
  std::string out;
  AddCount(out, temps_removed, "temporary files removed:");
  AddCount(out, pending_rolled_forward, "pending files rolled forward:");
  AddCount(out, pending_removed, "pending files removed:");
  AddCount(out, records_without_copy, "version records without their copy removed:");
  AddCount(out, numbers_raised, "asset numbers raised above their records:");
  AddCount(out, moved_to_lost_found, "unnamed files moved to lost+found:");
  AddCount(out, stale_thumbnails_removed, "stale thumbnails removed:");
  AddIds(out, missing_current, "assets missing their file:");
  AddIds(out, size_mismatch, "assets whose file size differs from the record:");
  return "start-up sweep: " + out;
}

Result<SweepReport> SweepAndReconcile(db::Catalogue& db, const LocalStore& store) {
  auto report = Sweep(db, store);
  if (!report) return Fail(std::move(report.error()).Wrap("start-up sweep"));
  return report;
}

Status CheckAssetFiles(db::Catalogue& db, const Store& store, const std::string& id) {
  auto asset = db.GetAsset(id);
  if (!asset) return Fail(std::move(asset.error()));
  if (!*asset) return {};
  const models::Asset& a = **asset;
  auto current = store.Open(a.Filename);
  if (!current) return Fail("asset " + id + ": current file " + a.Filename + " is missing");
  const int64_t size = static_cast<int64_t>(current->content->size());
  if (size != a.Size) {
    return Fail("asset " + id + ": current file has " + std::to_string(size) +
                " bytes, the record says " + std::to_string(a.Size));
  }
  auto records = db.ListAssetVersions(id);
  if (!records) return Fail(std::move(records.error()));
  for (const auto& v : *records) {
    if (v.Version >= a.Version) {
      return Fail("asset " + id + ": version record " + std::to_string(v.Version) +
                  " is not below the asset's number " + std::to_string(a.Version));
    }
    if (!store.Open(v.Filename)) {
      return Fail("asset " + id + ": the copy " + v.Filename + " of version " +
                  std::to_string(v.Version) + " is missing");
    }
  }
  return {};
}

}  // namespace kivo::storage
