/*
 * Workers share one mutex-guarded queue and sleep until a key or the stop flag arrives; the set
 * finds duplicates without scanning the deque.
 */
#include "util/work_queue.h"

namespace kivo {

WorkQueue::WorkQueue(size_t capacity, int threads, Work work)
    : capacity_(capacity), work_(std::move(work)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    keys_.clear();
    waiting_.clear();
  }
  ready_.notify_all();
  // The lock must be released by now: each worker needs it to see stopping_ and return.
  threads_.clear();  // joins
}

bool WorkQueue::Push(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.contains(key)) return true;
    if (keys_.size() >= capacity_) return false;
    keys_.push_back(key);
    waiting_.insert(key);
  }
  ready_.notify_one();
  return true;
}

void WorkQueue::Run() {
  for (;;) {
    std::string key;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !keys_.empty(); });
      if (stopping_) return;
      key = std::move(keys_.front());
      keys_.pop_front();
      waiting_.erase(key);
    }
    // Runs unlocked, so pushes go on meanwhile; a key pushed again now may run on two workers at
    // once.
    work_(key);
  }
}

}  // namespace kivo
