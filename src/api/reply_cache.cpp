/*
 * Keeps reply bodies in a map under one mutex: a lookup copies a body out only when its generation
 * and age fit, and a store keeps bytes_ equal to what the map holds.
 */
#include "api/reply_cache.h"

namespace kivo::api {

std::optional<std::string> ReplyCache::Find(std::string_view key, uint64_t generation) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end() || it->second.generation != generation ||
      Clock::now() - it->second.stored_at > kMaxAge) {
    return std::nullopt;
  }
  return it->second.body;
}

void ReplyCache::Store(std::string key, uint64_t generation, std::string body) {
  const size_t size = key.size() + body.size();
  if (size > kMaxBytes) return;
  std::lock_guard lock(mu_);
  // The replaced entry's bytes come off before the limit is tested, so storing a key again does
  // not count it twice.
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->first.size() + it->second.body.size();
    entries_.erase(it);
  }
  if (bytes_ + size > kMaxBytes) {
    entries_.clear();
    bytes_ = 0;
  }
  bytes_ += size;
  entries_.insert_or_assign(std::move(key), Entry{generation, Clock::now(), std::move(body)});
}

}  // namespace kivo::api
