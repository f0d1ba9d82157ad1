// A bounded pool of worker threads for request handlers.
//
// Tasks go into one of two lanes. A quick task (a request whose body is
// already in memory, or that has none) may run on any worker. A streaming
// task (a request whose body is still arriving and may stall) may run only
// while fewer than max_streaming streaming tasks are running, so uploads
// that stall can hold at most that many workers and quick requests always
// find one. Waiting tasks wait in the queue, not on a thread; among the
// tasks that may run, the oldest runs first.
//
// Invariants (guarded by mu_):
//   1. threads_.size() <= max_threads, and threads only end in Shutdown();
//   2. streaming_running_ <= max_streaming;
//   3. after Shutdown() returns, no task runs and no thread is left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::http {

class WorkerPool {
 public:
  enum class Lane { kQuick, kStreaming };

  // max_threads >= 1; max_streaming is clamped to [1, max_threads].
  WorkerPool(int max_threads, int max_streaming);
  ~WorkerPool();  // Shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues task. Threads are started as work needs them, up to the bound.
  // An exception that escapes a task is logged and the worker goes on.
  // After Shutdown() the task is destroyed at once and false is given.
  bool Submit(Lane lane, std::function<void()> task);

  // Stops taking tasks, destroys the queued ones unrun, waits for the
  // running ones to finish and joins every thread. Safe to call more than
  // once, from any thread but a worker.
  void Shutdown();

 private:
  struct Task {
    uint64_t seq;
    std::function<void()> run;
  };

  void Loop();
  // The lane whose front task may run now, or false; mu_ held.
  bool PickLane(Lane* lane) const;
  static void RunGuarded(std::function<void()>& task);

  // Constant after construction.
  const size_t max_threads_;
  const int max_streaming_;

  std::mutex mu_;
  std::condition_variable work_cv_;
  // Guarded by mu_.
  std::deque<Task> quick_;
  std::deque<Task> streaming_;
  std::vector<std::thread> threads_;
  uint64_t next_seq_ = 0;
  int idle_ = 0;
  int streaming_running_ = 0;
  bool stopping_ = false;
};

}  // namespace kivo::http
