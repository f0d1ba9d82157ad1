#include "storage/local_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "util/file_content.h"
#include "util/uuid.h"

namespace kivo::storage {

namespace {

// Big enough that a 1 GiB copy costs a few thousand system calls, small
// enough to allocate per call.
constexpr size_t kCopyBufferSize = 256 * 1024;

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0666;

// A system call on a path that holds a NUL byte would act on a shorter,
// different path; such a path is refused the way the Go runtime refuses it.
bool HasNul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

// Owns a file descriptor; closing errors are ignored on purpose: every
// caller has either finished writing or is already reporting a failure.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<int> OpenFile(const std::string& path, int flags, mode_t mode = 0) {
  if (HasNul(path)) return Fail(ErrnoError(EINVAL, "open " + path));
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(ErrnoError(errno, "open " + path));
  return fd;
}

Status WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError(errno, "write " + path));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Starts the disk writes of a file being written while it is still being
// written, a window at a time, so that the fsync at its end finds little
// left to do and the writes overlap the network reads. Advisory: a failure
// here changes nothing, since that fsync reports any real one.
class WritebackPacer {
 public:
  explicit WritebackPacer(int fd) : fd_(fd) {}

  void Wrote(int64_t total) {
    if (total - started_ < kWindow) return;
    (void)::sync_file_range(fd_, started_, total - started_, SYNC_FILE_RANGE_WRITE);
    started_ = total;
  }

 private:
  static constexpr int64_t kWindow = 8 << 20;
  int fd_;
  int64_t started_ = 0;  // bytes before this offset have their writes started
};

// Streams r into fd until r ends. Errors of r pass through unchanged (their
// kind matters to callers); write errors name the path.
Result<int64_t> CopyStream(kivo::Reader& r, int fd, const std::string& path) {
  WritebackPacer pacer(fd);
  if (auto* lender = dynamic_cast<kivo::LendingReader*>(&r)) {
    // Its bytes are written from where they already are.
    int64_t total = 0;
    for (;;) {
      auto got = lender->Lend(kCopyBufferSize);
      if (!got) return Fail(std::move(got).error());
      if (got->empty()) return total;
      if (auto st = WriteAll(fd, got->data(), got->size(), path); !st) {
        return Fail(std::move(st).error());
      }
      total += static_cast<int64_t>(got->size());
      pacer.Wrote(total);
    }
  }
  auto buf = std::make_unique<char[]>(kCopyBufferSize);
  int64_t total = 0;
  for (;;) {
    auto got = r.Read(buf.get(), kCopyBufferSize);
    if (!got) return Fail(std::move(got).error());
    if (*got == 0) return total;
    if (auto st = WriteAll(fd, buf.get(), *got, path); !st) {
      return Fail(std::move(st).error());
    }
    total += static_cast<int64_t>(*got);
    pacer.Wrote(total);
  }
}

// Reads a file descriptor as a kivo::Reader.
class FdReader : public kivo::Reader {
 public:
  FdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Fail(ErrnoError(errno, "read " + path_));
    }
  }

 private:
  int fd_;
  std::string path_;
};

// Removes path; ENOENT counts as success.
Status Unlink(const std::string& path) {
  if (HasNul(path)) return Fail(ErrnoError(EINVAL, "remove " + path));
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return Fail(ErrnoError(errno, "remove " + path));
}

Status Fsync(int fd, const std::string& path) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return Fail(ErrnoError(errno, "fsync " + path));
  return {};
}

}  // namespace

Result<LocalStore> New(const std::string& data_dir) {
  LocalStore s;
  s.FilesDir = JoinPath(data_dir, "files");
  s.ThumbsDir = JoinPath(data_dir, "thumbs");
  s.LostFoundDir = JoinPath(data_dir, "lost+found");
  for (const std::string* dir : {&s.FilesDir, &s.ThumbsDir}) {
    if (auto st = MakeDirs(*dir, kDirMode); !st) {
      return Fail(std::move(st).error().Wrap("create dir " + *dir));
    }
  }
  return s;
}

std::string LocalStore::PathOfFile(std::string_view name) const {
  return JoinPath(FilesDir, name);
}

std::string LocalStore::PathOfThumb(std::string_view name) const {
  return JoinPath(ThumbsDir, name);
}

std::string LocalStore::SavePath(std::string_view id, std::string_view name) const {
  return PathOfFile(CurrentName(id, name));
}

std::string LocalStore::VersionPath(std::string_view id, int64_t version,
                                    std::string_view name) const {
  return PathOfFile(VersionName(id, version, name));
}

std::string LocalStore::PendingPath(std::string_view id, int64_t version,
                                    std::string_view name) const {
  return PathOfFile(PendingName(id, version, name));
}

std::string LocalStore::ThumbPath(std::string_view id) const {
  return PathOfThumb(ThumbName(id));
}

std::string LocalStore::ThumbPath(std::string_view id, int64_t version) const {
  return PathOfThumb(ThumbName(id, version));
}

Result<SavedFile> LocalStore::SaveTemp(std::string_view id, kivo::Reader& r) const {
  SavedFile saved{TempName(id, NewUUID()), 0};
  const std::string path = PathOfFile(saved.name);
  auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  if (!fd) return Fail(std::move(fd).error().Wrap("create file"));
  Result<int64_t> n;
  {
    Fd file(*fd);
    n = CopyStream(r, file.get(), path);
    if (n) {
      if (auto synced = Fsync(file.get(), path); !synced) n = Fail(std::move(synced).error());
    }
  }
  if (!n) {
    // Ignoring errors on purpose: the caller is told about the write
    // failure, and a leftover temporary file only wastes space.
    (void)Unlink(path);
    return Fail(std::move(n).error().Wrap("write file"));
  }
  saved.size = *n;
  return saved;
}

Status LocalStore::PutFile(std::string_view name, kivo::Reader& r) const {
  auto saved = SaveTemp(name, r);
  if (!saved) return Fail(std::move(saved).error());
  if (auto st = Rename(saved->name, name); !st) {
    (void)Remove(saved->name);  // Ignoring errors on purpose: a leftover only wastes space.
    return st;
  }
  return Sync();
}

Status LocalStore::Rename(std::string_view from, std::string_view to) const {
  return RenameFile(PathOfFile(from), PathOfFile(to));
}

Status LocalStore::CheckRenameTarget(std::string_view name) const {
  return storage::CheckRenameTarget(PathOfFile(name));
}

// Through a synced temporary file, so that to is either absent, what it
// was, or the complete copy.
Status LocalStore::Copy(std::string_view from, std::string_view to) const {
  const std::string temp = PathOfFile(TempName(to, NewUUID()));
  if (auto st = CopyFile(PathOfFile(from), temp); !st) {
    (void)Unlink(temp);  // Ignoring errors on purpose: a leftover only wastes space.
    return st;
  }
  if (auto st = RenameFile(temp, PathOfFile(to)); !st) {
    (void)Unlink(temp);
    return st;
  }
  return {};
}

Status LocalStore::Sync() const {
  return SyncDir(FilesDir);
}

Status LocalStore::Remove(std::string_view name) const {
  return RemoveFile(PathOfFile(name));
}

Status LocalStore::RemoveVersionCopies(std::string_view id) const {
  if (id.empty()) return {};
  std::vector<std::string> victims;
  {
    if (HasNul(FilesDir)) return Fail(ErrnoError(EINVAL, "delete version copy: open " + FilesDir));
    DIR* dir = ::opendir(FilesDir.c_str());
    if (dir == nullptr) {
      return Fail(ErrnoError(errno, "delete version copy: open " + FilesDir));
    }
    while (const dirent* e = ::readdir(dir)) {
      std::string_view n = e->d_name;
      if (IsVersionCopyOf(n, id)) victims.push_back(JoinPath(FilesDir, n));
    }
    ::closedir(dir);
  }
  Status first;
  for (const auto& path : victims) {
    if (auto st = Unlink(path); !st && first) {
      first = Fail(std::move(st).error().Wrap("delete version copy"));
    }
  }
  return first;
}

Status LocalStore::CheckRemovable() const {
  if (HasNul(FilesDir) || ::access(FilesDir.c_str(), W_OK | X_OK) != 0) {
    return Fail(ErrnoError(HasNul(FilesDir) ? EINVAL : errno, "files directory is not writable"));
  }
  return {};
}

namespace {

Result<StoredFile> OpenStored(const std::string& path) {
  auto file = OpenFileContent(path);
  if (!file) return Fail(std::move(file).error());
  StoredFile out{std::move(file->content), std::nullopt};
  // The epoch is what a file without a real time carries: no time at all.
  if (file->mtime != 0) out.modtime = file->mtime;
  return out;
}

}  // namespace

Result<StoredFile> LocalStore::Open(std::string_view name) const {
  return OpenStored(PathOfFile(name));
}

Result<LocalPath> LocalStore::Fetch(std::string_view name) const {
  return LocalPath(PathOfFile(name), false);
}

bool LocalStore::HasThumb(std::string_view name) const {
  struct stat st;
  const std::string path = PathOfThumb(name);
  return !HasNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<StoredFile> LocalStore::OpenThumb(std::string_view name) const {
  return OpenStored(PathOfThumb(name));
}

Status LocalStore::PutThumb(std::string_view name, std::string_view jpeg) const {
  const std::string temp = PathOfThumb(TempName(name, NewUUID()));
  if (auto st = WriteFileAtomically(temp, PathOfThumb(name), jpeg); !st) {
    return Fail(std::move(st).error().Wrap("write thumbnail"));
  }
  return {};
}

Status LocalStore::RemoveThumb(std::string_view name) const {
  if (auto st = Unlink(PathOfThumb(name)); !st) {
    return Fail(std::move(st).error().Wrap("delete thumbnail"));
  }
  return {};
}

Status LocalStore::List(Space space, const std::function<Status(const ListedFile&)>& each) const {
  const std::string& dir = space == Space::kFiles ? FilesDir : ThumbsDir;
  if (HasNul(dir)) return Fail(ErrnoError(EINVAL, "list " + dir));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(ErrnoError(errno, "list " + dir));
  std::vector<ListedFile> files;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    ListedFile f{e->d_name, static_cast<int64_t>(st.st_size), std::nullopt};
    if (st.st_mtime != 0) f.modtime = st.st_mtime;
    files.push_back(std::move(f));
  }
  ::closedir(d);
  for (const auto& f : files) {
    if (auto st = each(f); !st) return st;
  }
  return {};
}

Status LocalStore::Discard(Space space, std::string_view name) const {
  return RemoveFile(space == Space::kFiles ? PathOfFile(name) : PathOfThumb(name));
}

Status LocalStore::MoveToLostFound(std::string_view name) const {
  if (auto made = MakeDirs(LostFoundDir, kDirMode); !made) {
    return Fail(std::move(made).error().Wrap("create dir " + LostFoundDir));
  }
  std::string target = JoinPath(LostFoundDir, name);
  struct stat st;
  if (!HasNul(target) && ::lstat(target.c_str(), &st) == 0) target += "." + NewUUID();
  if (auto moved = RenameFile(PathOfFile(name), target); !moved) return moved;
  return SyncDir(LostFoundDir);
}

Status LocalStore::ListUnfinished(const std::function<Status(const UnfinishedWrite&)>&) const {
  return {};
}

Status LocalStore::AbortUnfinished(const UnfinishedWrite&) const {
  return {};
}

Status CheckRenameTarget(const std::string& path) {
  struct stat st;
  if (!HasNul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(ErrnoError(EISDIR, "rename file: " + path));
  }
  return {};
}

Status SyncDir(const std::string& dir) {
  auto fd = OpenFile(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(std::move(fd).error().Wrap("sync dir"));
  Fd d(*fd);
  if (auto st = Fsync(d.get(), dir); !st) return Fail(std::move(st).error().Wrap("sync dir"));
  return {};
}

Status CopyFile(const std::string& src, const std::string& dst) {
  auto in = OpenFile(src, O_RDONLY);
  if (!in) return Fail(std::move(in).error().Wrap("open source file"));
  Fd source(*in);
  auto out = OpenFile(dst, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (!out) return Fail(std::move(out).error().Wrap("create dest file"));
  Fd dest(*out);
  FdReader reader(source.get(), src);
  if (auto n = CopyStream(reader, dest.get(), dst); !n) {
    return Fail(std::move(n).error().Wrap("copy file"));
  }
  if (auto synced = Fsync(dest.get(), dst); !synced) {
    return Fail(std::move(synced).error().Wrap("copy file"));
  }
  return {};
}

Status WriteFileAtomically(const std::string& temp, const std::string& path,
                           std::string_view bytes) {
  auto fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  if (!fd) return Fail(std::move(fd).error().Wrap("create file"));
  Status written;
  {
    Fd file(*fd);
    written = WriteAll(file.get(), bytes.data(), bytes.size(), temp);
    if (written) written = Fsync(file.get(), temp);
    if (!written) written = Fail(std::move(written).error().Wrap("write file"));
  }
  if (written) written = RenameFile(temp, path);
  if (!written) {
    // Ignoring errors on purpose: the caller is told of the failure, and a
    // leftover temporary file only wastes space.
    (void)Unlink(temp);
    return written;
  }
  return SyncDir(std::filesystem::path(path).parent_path().string());
}

Status RemoveFile(const std::string& path) {
  if (auto st = Unlink(path); !st) return Fail(std::move(st).error().Wrap("remove file"));
  return {};
}

Status RenameFile(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) {
    return Fail(ErrnoError(EINVAL, "rename file: rename " + from + " " + to));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(ErrnoError(errno, "rename file: rename " + from + " " + to));
  }
  return {};
}

}  // namespace kivo::storage
