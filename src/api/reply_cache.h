// The replies of GET /api/assets/{id}, kept while the catalogue has not
// been written since they were read, so that a record read again is
// answered at once, without a catalogue connection or a worker thread.
//
// Contract: Store is given the write generation (db::WriteGeneration) read
// before the catalogue read that built the body; Find gives a body only
// when the generation it is given is that same one, and the body is no
// older than kMaxAge (which bounds how long a change made behind the
// server's back, by another process, can go unseen). Any write anywhere in
// the catalogue thus retires every entry. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kivo::api {

class ReplyCache {
 public:
  static constexpr auto kMaxAge = std::chrono::seconds(2);
  static constexpr size_t kMaxBytes = 8 << 20;  // bodies and keys together

  std::optional<std::string> Find(std::string_view key, uint64_t generation) const;
  void Store(std::string key, uint64_t generation, std::string body);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    uint64_t generation;
    Clock::time_point stored_at;
    std::string body;
  };

  mutable std::mutex mu_;
  // Guarded by mu_. When a new entry would take the total past kMaxBytes,
  // every entry goes: a cache of the records read lately, rebuilt as they
  // are read again.
  std::unordered_map<std::string, Entry> entries_;
  size_t bytes_ = 0;
};

}  // namespace kivo::api
