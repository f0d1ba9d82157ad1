/*
 * Maps the store's file, thumbnail and lost-and-found operations onto object keys under three
 * prefixes and runs them through one shared S3 client. Names gain their prefix on the way in, and
 * listings of files and thumbnails strip it again. Opening an object costs one Head, whose size
 * and ETag go into a content object that fetches windows lazily. That object shares ownership of
 * the client, so it can outlive the store. A rename or a move is a copy followed by a delete, in
 * that order, so bytes exist under at least one name throughout. OpenS3Store must run before
 * Fetch, since it creates the scratch directory.
 */
#include "storage/s3_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "storage/local_store.h"
#include "storage/names.h"
#include "util/path.h"
#include "util/uuid.h"

namespace kivo::storage {

namespace {

// Each prefix ends in a slash and none starts another, so listing one space gives no keys of the
// others. Code that strips a prefix relies on its exact length: "files/abc" loses 6 characters and
// becomes "abc".
constexpr std::string_view kFilesPrefix = "files/";
constexpr std::string_view kThumbsPrefix = "thumbs/";
constexpr std::string_view kLostFoundPrefix = "lost+found/";

// The time of an HTTP date in IMF-fixdate form, the form S3 gives
// ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt for anything else.
std::optional<std::time_t> ParseImfDate(const std::string& text) {
  // Zeroed first because strptime fills in only the fields its format names.
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops where the format ends, so trailing text has to be ruled out separately.
  if (end == nullptr || *end != '\0') return std::nullopt;
  const std::time_t t = ::timegm(&tm);
  // timegm reports failure as -1, so the epoch and earlier times are given up along with it.
  if (t <= 0) return std::nullopt;
  return t;
}

// An object read a window at a time by ranged GETs (rule 4 of s3_store.h).
// Reads are serialised on the window; one served response reads its file
// front to back, so nearly every ReadAt is answered from the window.
class ObjectContent : public RandomAccessContent {
 public:
  ObjectContent(std::shared_ptr<const s3::Client> client, std::string key, uint64_t size,
                std::string etag)
      : client_(std::move(client)), key_(std::move(key)), size_(size), etag_(std::move(etag)) {}

  uint64_t size() const override { return size_; }

  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override {
    // Besides reporting the end of the content, this keeps size_ - offset in Fill above zero, so
    // the unsigned subtraction cannot wrap.
    if (offset >= size_ || n == 0) return 0;
    std::lock_guard lock(mutex_);
    // With start_ 100 and 50 bytes held, offsets 100 to 149 are served from memory and 150 brings
    // in a new window. An empty window contains no offset, so the first read and the read after a
    // failed one go to the store.
    if (offset < start_ || offset >= start_ + window_.size()) {
      if (auto st = Fill(offset); !st) return Fail(std::move(st).error());
    }
    const size_t at = static_cast<size_t>(offset - start_);
    // A read stops at the window's edge and may give fewer bytes than asked. With start_ 100 and
    // 50 bytes held, 20 bytes wanted at 140 give 10, and the caller asks again from 150.
    const size_t count = std::min(n, window_.size() - at);
    std::memcpy(buf, window_.data() + at, count);
    return count;
  }

 private:
  // Brings in the window that starts at offset. Guarded by mutex_.
  Status Fill(uint64_t offset) const {
    const uint64_t length = std::min<uint64_t>(S3Store::kReadWindow, size_ - offset);
    window_.clear();
    window_.reserve(static_cast<size_t>(length));
    start_ = offset;
    auto got = client_->Get(
        key_,
        [this](std::string_view piece) -> Status {
          window_.append(piece);
          return {};
        },
        s3::ByteRange{static_cast<int64_t>(offset), static_cast<int64_t>(length)}, etag_);
    // A failed Get may already have appended some pieces; they are dropped so no later read is
    // served from them. A short but non-empty window is kept, since the next ReadAt continues
    // behind it. An empty one must be an error, because a count of 0 would look like the end of
    // the content.
    if (!got || window_.empty()) {
      window_.clear();
      if (!got) return got;
      return Fail("s3 get " + key_ + ": the object ended early");
    }
    return {};
  }

  // Constant after construction.
  const std::shared_ptr<const s3::Client> client_;
  const std::string key_;
  const uint64_t size_;
  // The object's tag when opened: every window is read from that object, so
  // a file replaced meanwhile fails the read instead of mixing its bytes.
  const std::string etag_;
  // Guarded by mutex_: the bytes from start_ on, as the last GET gave them.
  mutable std::mutex mutex_;
  mutable uint64_t start_ = 0;
  mutable std::string window_;
};

// write may take only part of the bytes, so the loop drops what was taken and goes on until none
// remain. An interrupted call wrote nothing and is repeated with the same bytes.
Status WriteAllTo(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError(errno, "write " + path));
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

}  // namespace

S3Store::S3Store(s3::Settings settings, std::string scratch_dir)
    : client_(std::make_shared<const s3::Client>(std::move(settings))),
      scratch_dir_(std::move(scratch_dir)) {}

std::string S3Store::FileKey(std::string_view name) {
  return std::string(kFilesPrefix) + std::string(name);
}

std::string S3Store::ThumbKey(std::string_view name) {
  return std::string(kThumbsPrefix) + std::string(name);
}

std::string S3Store::LostFoundKey(std::string_view name) {
  return std::string(kLostFoundPrefix) + std::string(name);
}

// The fresh UUID keeps two saves for the same id apart. The size is filled in only after Put has
// read the stream to its end, and the caller needs the returned name to rename the file later.
Result<SavedFile> S3Store::SaveTemp(std::string_view id, Reader& r) const {
  SavedFile saved{TempName(id, NewUUID()), 0};
  auto n = client_->Put(FileKey(saved.name), r);
  if (!n) return Fail(std::move(n).error().Wrap("write file"));
  saved.size = *n;
  return saved;
}

// Writes straight to the final key without a temporary name, because Put replaces an existing
// object only when it succeeds.
Status S3Store::PutFile(std::string_view name, Reader& r) const {
  if (auto n = client_->Put(FileKey(name), r); !n) {
    return Fail(std::move(n).error().Wrap("write file"));
  }
  return {};
}

// A failed copy returns before the delete, so the source is still there under its old name.
Status S3Store::Rename(std::string_view from, std::string_view to) const {
  if (auto st = client_->Copy(FileKey(from), FileKey(to)); !st) {
    return Fail(std::move(st).error().Wrap("rename file"));
  }
  // Ignoring errors on purpose: to is in place, and a source left behind
  // carries a temporary or pending name that no row gives (rule 3).
  (void)client_->Delete(FileKey(from));
  return {};
}

Status S3Store::CheckRenameTarget(std::string_view) const {
  return {};
}

Status S3Store::Copy(std::string_view from, std::string_view to) const {
  if (auto st = client_->Copy(FileKey(from), FileKey(to)); !st) {
    // The kind is read here because the next statement moves the error away.
    const bool missing = st.error().Is(ErrorKind::kNotFound);
    return Fail(std::move(st).error().Wrap(missing ? "open source file" : "copy file"));
  }
  return {};
}

// Put and Copy return only after the store has replied, so no written bytes wait here to be
// flushed.
Status S3Store::Sync() const {
  return {};
}

Status S3Store::Remove(std::string_view name) const {
  if (auto st = client_->Delete(FileKey(name)); !st) {
    return Fail(std::move(st).error().Wrap("remove file"));
  }
  return {};
}

// For id "ab" the listing covers keys starting with "files/ab-v", and IsVersionCopyOf then decides
// on each name, since a shared prefix alone is not proof. Keys are collected first and deleted
// once the listing is over, so the listing does not run over a changing set.
Status S3Store::RemoveVersionCopies(std::string_view id) const {
  if (id.empty()) return {};
  std::vector<std::string> victims;
  auto listed = client_->List(FileKey(std::string(id) + "-v"), [&](const s3::ListEntry& e) {
    std::string_view name = e.key;
    name.remove_prefix(kFilesPrefix.size());
    if (IsVersionCopyOf(name, id)) victims.push_back(e.key);
    return Status{};
  });
  if (!listed) return Fail(std::move(listed).error().Wrap("delete version copy"));
  Status first;
  for (const auto& key : victims) {
    // One failed delete does not stop the others; first turns false at the first error, which is
    // the one reported.
    if (auto st = client_->Delete(key); !st && first) {
      first = Fail(std::move(st).error().Wrap("delete version copy"));
    }
  }
  return first;
}

Status S3Store::CheckRemovable() const {
  return {};
}

// Reads no body. The ETag seen here ties every later window to this very object, and modtime stays
// empty when the date cannot be parsed.
Result<StoredFile> S3Store::OpenKey(const std::string& key) const {
  auto info = client_->Head(key);
  if (!info) return Fail(std::move(info).error());
  StoredFile file;
  file.content = std::make_shared<ObjectContent>(client_, key, static_cast<uint64_t>(info->size),
                                                 info->etag);
  file.modtime = ParseImfDate(info->last_modified);
  return file;
}

Result<StoredFile> S3Store::Open(std::string_view name) const {
  return OpenKey(FileKey(name));
}

Result<LocalPath> S3Store::Fetch(std::string_view name) const {
  // The copy keeps the name's extension: tools read the file's kind from it.
  const std::string path = JoinPath(scratch_dir_,
                                    TempName(NewUUID(), "copy") + std::string(Extension(name)));
  // O_EXCL makes an existing file of that name an error instead of overwriting it, and 0600 keeps
  // the copy readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrnoError(errno, "fetch " + std::string(name) + ": open " + path));
  LocalPath copy(path, true);  // removed on every way out but success
  Status got = client_->Get(FileKey(name),
                            [&](std::string_view piece) { return WriteAllTo(fd, piece, path); });
  // close runs whether or not the transfer worked, and may be the first to report a failed write.
  // Its error counts only when Get succeeded, so it does not hide the earlier cause.
  if (::close(fd) != 0 && got) got = Fail(ErrnoError(errno, "close " + path));
  if (!got) return Fail(std::move(got).error().Wrap("fetch " + std::string(name)));
  return copy;
}

// Any failed Head gives false, so an unreachable store looks the same as a missing thumbnail.
bool S3Store::HasThumb(std::string_view name) const {
  return client_->Head(ThumbKey(name)).has_value();
}

Result<StoredFile> S3Store::OpenThumb(std::string_view name) const {
  return OpenKey(ThumbKey(name));
}

Status S3Store::PutThumb(std::string_view name, std::string_view jpeg) const {
  BytesReader bytes(jpeg);
  if (auto n = client_->Put(ThumbKey(name), bytes, "image/jpeg"); !n) {
    return Fail(std::move(n).error().Wrap("write thumbnail"));
  }
  return {};
}

Status S3Store::RemoveThumb(std::string_view name) const {
  if (auto st = client_->Delete(ThumbKey(name)); !st) {
    return Fail(std::move(st).error().Wrap("delete thumbnail"));
  }
  return {};
}

Status S3Store::List(Space space, const std::function<Status(const ListedFile&)>& each) const {
  const std::string_view prefix = space == Space::kFiles ? kFilesPrefix : kThumbsPrefix;
  return client_->List(prefix, [&](const s3::ListEntry& e) -> Status {
    ListedFile f{e.key.substr(prefix.size()), e.size, e.last_modified};
    // An object whose key is exactly the prefix has no name left and is skipped.
    if (f.name.empty()) return {};
    return each(f);
  });
}

Status S3Store::Discard(Space space, std::string_view name) const {
  return client_->Delete(space == Space::kFiles ? FileKey(name) : ThumbKey(name));
}

Status S3Store::MoveToLostFound(std::string_view name) const {
  std::string target = LostFoundKey(name);
  // A taken name gets a suffix, so "lost+found/x" becomes "lost+found/x." plus a UUID and the
  // earlier object is kept. A Head that fails other than by not finding the object leaves that
  // question open, so the move stops before copying.
  if (auto there = client_->Head(target); there) {
    target += "." + NewUUID();
  } else if (!there.error().Is(ErrorKind::kNotFound)) {
    return Fail(std::move(there).error());
  }
  if (auto st = client_->Copy(FileKey(name), target); !st) return st;
  // Unlike in Rename, a failed delete is reported, as the file would still be listed in its old
  // place.
  return client_->Delete(FileKey(name));
}

Status S3Store::ListUnfinished(const std::function<Status(const UnfinishedWrite&)>& each) const {
  for (std::string_view space : {kFilesPrefix, kThumbsPrefix, kLostFoundPrefix}) {
    auto listed = client_->ListUploads(space, [&](const s3::PendingUpload& u) {
      // The key keeps its space prefix, which is why AbortUnfinished passes it on without adding
      // one.
      return each(UnfinishedWrite{u.key, u.upload_id, u.initiated});
    });
    if (!listed) return listed;
  }
  return {};
}

Status S3Store::AbortUnfinished(const UnfinishedWrite& write) const {
  return client_->AbortUpload(write.key, write.id);
}

Result<std::unique_ptr<S3Store>> OpenS3Store(s3::Settings settings, std::string scratch_dir) {
  // One page of the listing tells that the bucket answers to these
  // credentials; the listing is stopped at its first key.
  const Error enough("enough", ErrorKind::kNoRows);
  // The probe works on a copy of the settings, because the originals are moved into the store
  // below.
  auto probe = s3::Client(settings).List(std::string(kFilesPrefix), [&](const s3::ListEntry&) {
    return Status(Fail(enough));
  });
  // kNoRows is the callback's own stop signal and means a key was found; an empty listing succeeds
  // outright. Any other error means the bucket could not be listed.
  if (!probe && !probe.error().Is(ErrorKind::kNoRows)) {
    return Fail(std::move(probe).error().Wrap("open object store"));
  }
  auto store = std::make_unique<S3Store>(std::move(settings), std::move(scratch_dir));
  if (auto made = MakeDirs(store->ScratchDir(), 0700); !made) {
    return Fail(std::move(made).error().Wrap("open object store: scratch dir"));
  }
  // Copies a previous run left behind carry temporary names.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(store->ScratchDir(), ec)) {
    // Removal errors are ignored, so a leftover that cannot be deleted does not keep the store
    // from opening. The directory must belong to one running store, since another's copies in use
    // carry temporary names too.
    if (IsTempName(e.path().filename().string())) std::filesystem::remove(e.path(), ec);
  }
  return store;
}

}  // namespace kivo::storage
