// The file store in an S3-compatible object store: the Store
// (storage/store.h) whose files are objects of one bucket, under a key
// prefix, so that several kivo processes can share them.
//
// Design notes:
//  1. A file called <name> (storage/names.h) is the object
//     "<prefix>files/<name>", a thumbnail "<prefix>thumbs/<name>". The
//     names are those of the local store, so a library moves between the
//     two by copying objects one for one. "<prefix>lost+found/" keeps what
//     the reconcile (library/reconcile.h) found under files/ that no row
//     names.
//  2. A write is atomic by the store's own rule: an object exists whole or
//     not at all (a long one goes up as a multipart upload that is aborted
//     on failure). An acknowledged write is durable, so Sync has nothing to
//     do.
//  3. There is no rename in S3: Rename is a server-side copy followed by a
//     delete of the source. A crash between them leaves the source behind
//     under its temporary or pending name, which no row names, for the
//     reconcile to clear.
//  4. Reads are ranged GETs of a window at a time (kReadWindow), so serving
//     any file holds at most one window per open file in memory. Fetch
//     downloads the object into ScratchDir for the tools that read only
//     paths (libvips, ffmpeg), and the copy goes when its LocalPath does.
//
// Concurrency: constant after construction; every operation may run on any
// thread (the client uses a transfer handle per call).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "storage/s3_client.h"
#include "storage/store.h"
#include "util/error.h"

namespace kivo::storage {

class S3Store final : public Store {
 public:
  // The bytes one ranged GET brings in for an open file.
  static constexpr size_t kReadWindow = size_t{4} << 20;

  // scratch_dir: a directory on the local disk for Fetch's copies; made if
  // missing, and emptied of copies a previous run left.
  S3Store(s3::Settings settings, std::string scratch_dir);

  const std::string& ScratchDir() const { return scratch_dir_; }

  // The object keys of a file, a thumbnail and a lost+found entry called
  // name (rule 1).
  static std::string FileKey(std::string_view name);
  static std::string ThumbKey(std::string_view name);
  static std::string LostFoundKey(std::string_view name);

  // The client, for tests that look at the bucket itself.
  const s3::Client& client() const { return *client_; }

  Result<SavedFile> SaveTemp(std::string_view id, Reader& r) const override;
  Status PutFile(std::string_view name, Reader& r) const override;
  Status Rename(std::string_view from, std::string_view to) const override;
  // Nothing in an object store can stand in the way of a rename.
  Status CheckRenameTarget(std::string_view name) const override;
  Status Copy(std::string_view from, std::string_view to) const override;
  // Nothing to do (rule 2).
  Status Sync() const override;
  Status Remove(std::string_view name) const override;
  Status RemoveVersionCopies(std::string_view id) const override;
  // Always passes: whether a delete is allowed shows only when it is tried.
  Status CheckRemovable() const override;
  Result<StoredFile> Open(std::string_view name) const override;
  Result<LocalPath> Fetch(std::string_view name) const override;
  bool HasThumb(std::string_view name) const override;
  Result<StoredFile> OpenThumb(std::string_view name) const override;
  Status PutThumb(std::string_view name, std::string_view jpeg) const override;
  Status RemoveThumb(std::string_view name) const override;
  // The objects under files/ or thumbs/ with their LastModified; a folder
  // marker some tools make (an empty name) is not given. Errors: the
  // client's ("s3 list ...").
  Status List(Space space, const std::function<Status(const ListedFile&)>& each) const override;
  // Error: the client's ("s3 delete ...").
  Status Discard(Space space, std::string_view name) const override;
  // Copied to "lost+found/<name>" (or that with a unique suffix when taken),
  // then deleted. Errors: the client's ("s3 copy ...", "s3 delete ...").
  Status MoveToLostFound(std::string_view name) const override;
  // The multipart uploads under files/, thumbs/ and lost+found/, each with
  // its Initiated time.
  Status ListUnfinished(const std::function<Status(const UnfinishedWrite&)>& each) const override;
  Status AbortUnfinished(const UnfinishedWrite& write) const override;

 private:
  Result<StoredFile> OpenKey(const std::string& key) const;

  std::shared_ptr<const s3::Client> client_;
  std::string scratch_dir_;
};

// Opens the S3 store: checks that the bucket answers (a List of at most one
// key), then makes the scratch directory. Errors: "open object store: ..."
// with the client's words (never the secret).
Result<std::unique_ptr<S3Store>> OpenS3Store(s3::Settings settings, std::string scratch_dir);

}  // namespace kivo::storage
