#include "storage/temp_file.h"

#include "storage/store.h"

namespace kivo::storage {

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempFile::Remove() {
  if (path_.empty()) return;
  // Ignoring errors on purpose: the operation is already failing or done,
  // and a leftover temporary file only wastes space.
  (void)RemoveFile(path_);
  path_.clear();
}

}  // namespace kivo::storage
