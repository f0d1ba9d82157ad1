// A bounded queue of keys worked through by background threads, for work
// that may be dropped and done later on demand (thumbnails).
//
// Rules that always hold:
//  1. At most capacity keys wait; Push on a full queue drops the key.
//  2. A key waits at most once: pushing a key that is waiting already
//     changes nothing (it may be pushed again once a worker took it).
//  3. Keys are taken in the order they were pushed, each by one worker.
//  4. The destructor drops what still waits and returns once no work runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kivo {

class WorkQueue {
 public:
  using Work = std::function<void(const std::string& key)>;

  // Starts threads workers that call work for each key taken. work must be
  // safe to call from several threads, and must not throw.
  WorkQueue(size_t capacity, int threads, Work work);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues key; false when it was dropped because the queue is full.
  bool Push(const std::string& key);

 private:
  void Run();

  const size_t capacity_;
  const Work work_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> keys_;             // guarded by mutex_
  std::unordered_set<std::string> waiting_;  // the keys in keys_; guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::jthread> threads_;
};

}  // namespace kivo
