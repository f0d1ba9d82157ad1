/*
 * Keeps one counted mutex per asset id, erased with its last user, and pairs it with the
 * catalogue's lease.
 */
#include "library/asset_locks.h"

namespace kivo::library {

AssetLocks::Guard AssetLocks::Lock(const std::string& id) {
  Guard::Entry* entry;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto& slot = entries_[id];
    if (!slot) slot = std::make_unique<Guard::Entry>();
    // Counted before the wait, so a Guard released meanwhile cannot erase the entry this thread
    // will lock.
    ++slot->users;
    entry = slot.get();
  }
  // Outside mutex_: waiting here must not stall requests for other assets.
  entry->lock.lock();
  return Guard(this, id, entry);
}

AssetLocks::Guard::~Guard() {
  if (entry_ == nullptr) return;
  entry_->lock.unlock();
  std::lock_guard<std::mutex> hold(table_->mutex_);
  // Erasing destroys the mutex, hence the unlock first; with one waiter, users goes from 2 to 1
  // and the entry stays.
  if (--entry_->users == 0) table_->entries_.erase(id_);
}

size_t AssetLocks::Size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

Result<AssetHold> AssetHold::Take(AssetLocks& locks, db::Catalogue& catalogue,
                                  const std::string& id) {
  AssetLocks::Guard own = locks.Lock(id);
  auto lease = catalogue.LockAsset(id);
  // Returning destroys own, which gives the process's lock back.
  if (!lease) return Fail(std::move(lease).error());
  return AssetHold(std::move(own), std::move(*lease));
}

}  // namespace kivo::library
