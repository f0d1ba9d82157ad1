#include "storage/store.h"

#include <filesystem>
#include <system_error>

#include "storage/names.h"

namespace kivo::storage {

LocalPath::LocalPath(LocalPath&& other) noexcept
    : path_(std::exchange(other.path_, {})), owned_(std::exchange(other.owned_, false)) {}

LocalPath& LocalPath::operator=(LocalPath&& other) noexcept {
  if (this != &other) {
    Drop();
    path_ = std::exchange(other.path_, {});
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

LocalPath::~LocalPath() {
  Drop();
}

void LocalPath::Drop() {
  // Ignoring errors on purpose: a leftover copy only wastes space, and it
  // carries a temporary name, which the start-up sweep removes.
  if (owned_ && !path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  path_.clear();
  owned_ = false;
}

Status Store::Delete(std::string_view id, std::string_view name) const {
  if (auto st = Remove(CurrentName(id, name)); !st) {
    return Fail(std::move(st).error().Wrap("delete file"));
  }
  return RemoveThumb(ThumbName(id));
}

}  // namespace kivo::storage
