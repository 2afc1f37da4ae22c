// The grey tables' rebuilder: a burst of offsets costs one rebuild after the running one and ends
// on the last offset; a stop lets the running rebuild finish and drops the waiting one.
#include "grey_table_rebuilder.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kPatience = std::chrono::milliseconds(30000);
constexpr float kFailingOffset = -1.0f;

// A rebuild that records its offsets and, while the gate is shut, waits inside until it opens.
class GatedRebuilds {
 public:
  int Rebuild(float offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    offsets_.push_back(offset);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return offset == kFailingOffset ? 1 : 0;
  }
  bool WaitForEntries(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return offsets_.size() >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<float> offsets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offsets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> offsets_;
  bool open_ = false;
};

TEST(GreyTableRebuilder, BurstWhileARebuildRunsEndsWithOneRebuildForTheLastOffset) {
  GatedRebuilds rebuilds;
  GreyTableRebuilder rebuilder([&](const std::string&, float offset) { return rebuilds.Rebuild(offset); });
  rebuilder.Request("calibration.yml", 0.5f);
  ASSERT_TRUE(rebuilds.WaitForEntries(1));
  EXPECT_FALSE(rebuilder.WaitUntilIdle(std::chrono::milliseconds(0))) << "a rebuild runs";
  for (int step = 1; step <= 50; ++step) rebuilder.Request("calibration.yml", step == 49 ? kFailingOffset : 0.1f * step);
  // The failing offset was replaced before it was built; the one asked for alone fails.
  rebuilds.Open();
  ASSERT_TRUE(rebuilder.WaitUntilIdle(kPatience));
  EXPECT_EQ(rebuilds.offsets(), (std::vector<float>{0.5f, 0.1f * 50}));
  rebuilder.Request("calibration.yml", kFailingOffset);
  ASSERT_TRUE(rebuilder.WaitUntilIdle(kPatience));
  EXPECT_EQ(rebuilder.completed(), 3u);
  EXPECT_EQ(rebuilder.failed(), 1u);
}

TEST(GreyTableRebuilder, StopFinishesTheRunningRebuildDropsTheWaitingOneAndCanStartAgain) {
  GatedRebuilds rebuilds;
  GreyTableRebuilder rebuilder([&](const std::string&, float offset) { return rebuilds.Rebuild(offset); });
  rebuilder.Request("calibration.yml", 1.0f);
  ASSERT_TRUE(rebuilds.WaitForEntries(1));
  rebuilder.Request("calibration.yml", 2.0f);
  ASSERT_TRUE(rebuilder.pending());
  std::thread stopping([&] { rebuilder.Stop(); });
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (rebuilder.pending() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_FALSE(rebuilder.pending()) << "the stop dropped the waiting offset";
  rebuilds.Open();
  stopping.join();
  EXPECT_EQ(rebuilds.offsets(), std::vector<float>{1.0f});
  EXPECT_TRUE(rebuilder.WaitUntilIdle(std::chrono::milliseconds(0)));

  rebuilder.Request("calibration.yml", 3.0f);
  ASSERT_TRUE(rebuilder.WaitUntilIdle(kPatience));
  EXPECT_EQ(rebuilds.offsets(), (std::vector<float>{1.0f, 3.0f}));
}

}  // namespace

// The control thread that asks for a rebuild is pinned to one processor; the rebuild runs on the
// processors of the thread that made the rebuilder instead of taking that one.
TEST(GreyTableRebuilder, RebuildRunsOnTheMakersProcessorsNotOnThoseOfThePinnedCaller) {
  cpu_set_t makers{};
  ASSERT_EQ(sched_getaffinity(0, sizeof(makers), &makers), 0);
  if (CPU_COUNT(&makers) < 2) GTEST_SKIP() << "one processor: nothing to tell apart";
  cpu_set_t rebuild_ran_on{};
  GreyTableRebuilder rebuilder([&](const std::string&, float) {
    return sched_getaffinity(0, sizeof(rebuild_ran_on), &rebuild_ran_on);
  });
  std::thread pinned_caller([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
      if (CPU_ISSET(cpu, &makers)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    rebuilder.Request("calibration.yml", 0.5f);
  });
  pinned_caller.join();
  ASSERT_TRUE(rebuilder.WaitUntilIdle(kPatience));
  EXPECT_EQ(rebuilder.failed(), 0u);
  EXPECT_TRUE(CPU_EQUAL(&rebuild_ran_on, &makers)) << CPU_COUNT(&rebuild_ran_on) << " processors";
}
