// Holding an asset: the one way the library keeps the operations that
// place, replace or remove an asset's files (an upload from its commit
// until its file has its name, new version, restore, delete version,
// delete asset, making a thumbnail, settling a leftover in the reconcile)
// one at a time per asset, while work on other assets goes on.
//
// An AssetHold is two locks taken in one order: this process's own
// (AssetLocks, below), then the catalogue's lease (Catalogue::LockAsset),
// which does the same across every process sharing the catalogue; they are
// given up in the reverse order. The lease alone does not keep apart the
// requests of one process where only one process can open the catalogue
// (its lease holds nothing), hence the process's own lock.
//
// Without them two replacements of one asset read the same current number,
// write the same version copy and race for the same record number, and a
// delete of a new asset can come between its commit and its file's rename.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/catalogue.h"
#include "util/error.h"

namespace kivo::library {

class AssetLocks {
 public:
  // Holds the lock of one asset until it goes out of scope. Movable; a
  // moved-from Guard holds nothing.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : table_(other.table_),
          id_(std::move(other.id_)),
          entry_(std::exchange(other.entry_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class AssetLocks;
    struct Entry;
    Guard(AssetLocks* table, std::string id, Entry* entry)
        : table_(table), id_(std::move(id)), entry_(entry) {}
    AssetLocks* table_;
    std::string id_;
    Entry* entry_;
  };

  AssetLocks() = default;
  AssetLocks(const AssetLocks&) = delete;
  AssetLocks& operator=(const AssetLocks&) = delete;

  // Blocks until no other Guard holds id, then gives one that does. A thread
  // must not lock the same id twice.
  Guard Lock(const std::string& id);

  // Ids with an entry: held or waited for. For tests.
  size_t Size();

 private:
  // Guarded by mutex_: the entries, and each entry's users count. An entry
  // exists exactly while some request holds or waits for its lock, so the
  // table stays as small as the number of assets being worked on.
  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Guard::Entry>> entries_;
};

struct AssetLocks::Guard::Entry {
  std::mutex lock;  // held by the Guard of this id
  int users = 0;    // Guards that hold or wait for lock
};

// Both locks of one asset, held until this is destroyed (see the top).
// Movable, so that it can be handed back in a Result.
class AssetHold {
 public:
  AssetHold(AssetHold&&) noexcept = default;
  AssetHold& operator=(AssetHold&&) = delete;

  // Takes locks' lock of id, then catalogue's lease of it. Error: the
  // lease's ("lock asset: %w"), and then nothing is held.
  static Result<AssetHold> Take(AssetLocks& locks, db::Catalogue& catalogue, const std::string& id);

 private:
  AssetHold(AssetLocks::Guard own, std::unique_ptr<db::Catalogue::AssetLease> lease)
      : own_(std::move(own)), lease_(std::move(lease)) {}
  // Declared in the order of taking, so destroyed in the reverse one.
  AssetLocks::Guard own_;
  std::unique_ptr<db::Catalogue::AssetLease> lease_;
};

}  // namespace kivo::library
