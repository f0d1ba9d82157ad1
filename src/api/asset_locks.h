// A table of locks keyed by asset id, so that the operations that place,
// replace or remove an asset's files (an upload from its commit until its
// file has its name, new version, restore, delete version, delete asset)
// run one at a time per asset while work on other assets goes on.
//
// Without it two replacements of one asset read the same current number,
// write the same version copy and race for the same record number, and a
// delete of a new asset can come between its commit and its file's rename.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivo::api {

class AssetLocks {
 public:
  // Holds the lock of one asset until it goes out of scope.
  class Guard {
   public:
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

}  // namespace kivo::api
