#include "storage/temp_file.h"

#include "storage/store.h"

namespace kivo::storage {

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    store_ = other.store_;
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

void TempFile::Remove() {
  if (name_.empty() || store_ == nullptr) return;
  // Ignoring errors on purpose: the operation is already failing or done,
  // and a leftover temporary file only wastes space.
  (void)store_->Remove(name_);
  name_.clear();
}

}  // namespace kivo::storage
