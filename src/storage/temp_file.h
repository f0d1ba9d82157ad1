// The guard of a file that is not yet committed: a temporary or pending file
// in the store (storage/names.h), or a version copy that no row names yet.
//
// It serves the library's rule that until the catalogue's commit makes a
// file visible, every way out of the operation removes what it wrote, and
// after the commit nothing may remove it (library/library.h). So the guard removes its file
// when it goes out of scope, unless Release() was called (after the commit,
// or after the file was renamed to a name that another guard or the
// catalogue owns).
#pragma once

#include <string>
#include <utility>

namespace kivo::storage {

class Store;

// A file of store under a name no row gives, removed when this goes out of
// scope unless Release() was called. Move-only; an empty guard owns
// nothing. The store must outlive the guard. A removal that fails is
// ignored: the reconcile handles what is left (library/reconcile.h).
class TempFile {
 public:
  TempFile() = default;
  TempFile(const Store& store, std::string name) : store_(&store), name_(std::move(name)) {}
  TempFile(TempFile&& other) noexcept
      : store_(other.store_), name_(std::exchange(other.name_, {})) {}
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Remove(); }

  const std::string& name() const { return name_; }
  void Release() { name_.clear(); }

 private:
  void Remove();
  const Store* store_ = nullptr;
  std::string name_;
};

}  // namespace kivo::storage
