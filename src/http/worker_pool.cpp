/*
 * Runs queued tasks on threads started on demand. Submit appends to a lane's queue, and then
 * either starts a thread or wakes one; each thread sits in Loop, asks PickLane for a lane, and
 * runs the task with mu_ released. Queues and counters change only under mu_, while tasks run and
 * their captures are destroyed outside it.
 */
#include "http/worker_pool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "util/log.h"

namespace kivo::http {

WorkerPool::WorkerPool(int max_threads, int max_streaming)
    : max_threads_(static_cast<size_t>(std::max(1, max_threads))),
      max_streaming_(std::clamp(max_streaming, 1, std::max(1, max_threads))) {}

WorkerPool::~WorkerPool() {
  Shutdown();
}

bool WorkerPool::Submit(Lane lane, std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_) {
    lock.unlock();
    task = nullptr;  // its captures may close a connection: not under mu_
    return false;
  }
  auto& queue = lane == Lane::kQuick ? quick_ : streaming_;
  queue.push_back(Task{next_seq_++, std::move(task)});
  // A woken worker counts as idle until it holds mu_ again, so idle_ is weighed against all queued
  // tasks: with one idle worker, a second quick Submit sees 1 < 2 and starts a thread.
  if (static_cast<size_t>(idle_) < quick_.size() + streaming_.size() &&
      threads_.size() < max_threads_) {
    threads_.emplace_back([this] { Loop(); });
  } else {
    work_cv_.notify_one();
  }
  return true;
}

void WorkerPool::Shutdown() {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    dropped = std::move(quick_);
    for (auto& task : streaming_) dropped.push_back(std::move(task));
    quick_.clear();
    streaming_.clear();
    // Joined after mu_ is released, since a worker needs it to leave Loop; a later call finds no
    // threads here.
    threads = std::move(threads_);
    threads_.clear();
    work_cv_.notify_all();
  }
  dropped.clear();
  for (auto& thread : threads) thread.join();
}

bool WorkerPool::PickLane(Lane* lane) const {
  bool streaming_may_run = !streaming_.empty() && streaming_running_ < max_streaming_;
  // With streaming at its limit, quick task 9 overtakes streaming task 5; otherwise the lower seq
  // wins.
  if (!quick_.empty() && (!streaming_may_run || quick_.front().seq < streaming_.front().seq)) {
    *lane = Lane::kQuick;
    return true;
  }
  if (streaming_may_run) {
    *lane = Lane::kStreaming;
    return true;
  }
  return false;
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    Lane lane;
    if (PickLane(&lane)) {
      auto& queue = lane == Lane::kQuick ? quick_ : streaming_;
      Task task = std::move(queue.front());
      queue.pop_front();
      if (lane == Lane::kStreaming) ++streaming_running_;
      lock.unlock();
      RunGuarded(task.run);
      task.run = nullptr;  // captures go before mu_ is taken again
      lock.lock();
      // No notify is needed: this worker calls PickLane again and can take the freed slot itself.
      if (lane == Lane::kStreaming) --streaming_running_;
      continue;
    }
    if (stopping_) return;
    ++idle_;
    work_cv_.wait(lock);
    --idle_;
  }
}

void WorkerPool::RunGuarded(std::function<void()>& task) {
  // A task answers with values; this only keeps a bug from taking the whole
  // server down with it.
  try {
    task();
  } catch (const std::exception& e) {
    LogLine(std::string("http: worker task failed: ") + e.what());
  } catch (...) {
    LogLine("http: worker task failed: unknown exception");
  }
}

}  // namespace kivo::http
