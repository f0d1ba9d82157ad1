// The background work queue: bounded, each key waiting once, drained in
// order, and stopped cleanly with work still waiting.
#include "util/work_queue.h"

#include <gtest/gtest.h>

#include <latch>
#include <vector>

namespace kivo {
namespace {

TEST(WorkQueueTest, KeysWaitOnceWithinCapacityAndRunInOrder) {
  std::latch started(1);
  std::latch release(1);
  std::latch finished(3);
  std::vector<std::string> done;  // written by the one worker only
  {
    WorkQueue queue(2, 1, [&](const std::string& key) {
      if (key == "block") {
        started.count_down();
        release.wait();
      }
      done.push_back(key);
      finished.count_down();
    });
    ASSERT_TRUE(queue.Push("block"));
    started.wait();  // the worker holds "block"; the queue is empty again
    EXPECT_TRUE(queue.Push("a"));
    EXPECT_TRUE(queue.Push("a"));  // already waiting: not queued twice
    EXPECT_TRUE(queue.Push("b"));
    EXPECT_FALSE(queue.Push("c"));  // full
    release.count_down();
    finished.wait();
  }
  EXPECT_EQ(done, (std::vector<std::string>{"block", "a", "b"}));
}

TEST(WorkQueueTest, StopsWithWorkWaiting) {
  std::latch release(1);
  int runs = 0;
  {
    WorkQueue queue(10, 1, [&](const std::string&) {
      ++runs;
      release.wait();
    });
    queue.Push("first");
    queue.Push("second");
    release.count_down();
  }  // must return: what still waits is dropped
  EXPECT_LE(runs, 2);
}

}  // namespace
}  // namespace kivo
