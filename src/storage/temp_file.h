// The guard of a file that is not yet committed: a temporary or pending file
// in the store (storage/names.h), or a version copy that no row names yet.
//
// It serves rule 4 of store.h: until the catalogue's commit makes a file
// visible, every way out of the operation must remove what it wrote, and
// after the commit nothing may remove it. So the guard removes its file
// when it goes out of scope, unless Release() was called (after the commit,
// or after the file was renamed to a name that another guard or the
// catalogue owns).
#pragma once

#include <string>
#include <utility>

namespace kivo::storage {

// A file under a temporary name, removed when this goes out of scope unless
// Release() was called. Move-only; an empty guard owns nothing. A removal
// that fails is ignored: the start-up sweep handles what is left
// (storage/reconcile.h).
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Remove(); }

  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  void Remove();
  std::string path_;
};

}  // namespace kivo::storage
