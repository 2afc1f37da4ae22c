// The matcher's worker pool: every task runs exactly once per job, jobs follow one another without
// leaking tasks, and a stopped pool runs jobs on the caller; a child forked while the matcher is open sets it up again.
#include "sgm_pool.h"
#include "matcher_test_support.h"
#include "sgm_processors.h"
#include "test_images.h"
#include "test_support/wait.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(SgmPool, EveryTaskOfManyJobsRunsOnceWhateverTheThreadCount) {
  for (unsigned long threads : {1ul, 2ul, 8ul, 13ul}) {
    SgmPool pool;
    pool.Start(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (unsigned long tasks : {0ul, 1ul, 3ul, 64ul, 200ul}) {
      for (int job = 0; job < 20; ++job) {
        std::vector<std::atomic<int>> runs(tasks);
        pool.Run(tasks, [&](unsigned long i) { runs[i].fetch_add(1); });
        for (unsigned long i = 0; i < tasks; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i;
      }
    }
  }
}

// Each task waits until every thread has arrived, which only happens when all of them run tasks: freshly started,
// woken for a frame, and woken for a job after they have gone to sleep (a wake-up passes from worker to worker).
TEST(SgmPool, TasksSpreadOverEveryThreadAndAStoppedPoolRunsOnTheCaller) {
  constexpr unsigned long kThreads = 8;
  SgmPool pool;
  pool.Start(kThreads);
  auto every_thread_arrives = [&] {
    std::atomic<unsigned long> arrived{0};
    pool.Run(kThreads, [&](unsigned long) {
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
    });
    return arrived.load();
  };
  EXPECT_EQ(every_thread_arrives(), kThreads);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pool.Wake();
  EXPECT_EQ(every_thread_arrives(), kThreads);
  pool.Rest();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(every_thread_arrives(), kThreads);
  pool.Stop();
  EXPECT_EQ(pool.threads(), 1u);
  std::set<std::thread::id> ran_on;
  pool.Run(10, [&](unsigned long) { ran_on.insert(std::this_thread::get_id()); });
  EXPECT_EQ(ran_on, std::set<std::thread::id>{std::this_thread::get_id()});
}

// The processors the given workers are pinned to, once each of them is pinned to one (waited for, bounded).
std::set<int> HomeProcessors(const std::set<pid_t>& workers) {
  std::set<int> processors;
  for (const pid_t worker : workers) {
    cpu_set_t set;
    test_support::WaitUntil([&] {
      EXPECT_EQ(sched_getaffinity(worker, sizeof(set), &set), 0);
      return CPU_COUNT(&set) == 1;
    });
    EXPECT_EQ(CPU_COUNT(&set), 1) << "worker " << worker << " is not pinned";
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) processors.insert(cpu);
  }
  return processors;
}

// Each worker keeps a processor of its own, asleep and at work, so that neither a wake-up nor the scheduler puts
// two workers on one processor.
TEST(SgmPool, WorkersRunAndSleepOnProcessorsOfTheirOwn) {
  const unsigned long processors = std::max(1u, std::thread::hardware_concurrency());
  if (processors < 2) GTEST_SKIP() << "one processor";
  const unsigned long threads = std::min(4ul, processors);
  SgmPool pool;
  pool.Start(threads);
  std::mutex mutex;
  std::set<pid_t> workers;
  std::set<int> working_on;
  std::atomic<unsigned long> arrived{0};
  const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
  pool.Run(threads, [&](unsigned long) {
    arrived.fetch_add(1);
    while (arrived.load() < threads) std::this_thread::yield();  // every thread takes one task
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    if (self == caller) return;
    std::lock_guard<std::mutex> lock(mutex);
    workers.insert(self);
    working_on.insert(sched_getcpu());
  });
  ASSERT_EQ(workers.size(), threads - 1);
  EXPECT_EQ(working_on.size(), threads - 1);
  const std::set<int> homes = HomeProcessors(workers);
  EXPECT_EQ(homes.size(), threads - 1);
  EXPECT_EQ(homes, working_on);

  // A frame called from a thread pinned to a processor (as the camera's capture thread is) keeps it to itself.
  const int capture = static_cast<int>(processors - 1);
  cpu_set_t own, capture_only;
  ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
  CPU_ZERO(&capture_only);
  CPU_SET(capture, &capture_only);
  ASSERT_EQ(sched_setaffinity(0, sizeof(capture_only), &capture_only), 0);
  pool.Wake();
  arrived.store(0);
  working_on.clear();
  pool.Run(threads, [&](unsigned long) {
    arrived.fetch_add(1);
    while (arrived.load() < threads) std::this_thread::yield();  // every worker has woken and moved
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    if (self == caller) return;
    std::lock_guard<std::mutex> lock(mutex);
    working_on.insert(sched_getcpu());
  });
  pool.Rest();
  ASSERT_EQ(sched_setaffinity(0, sizeof(own), &own), 0);
  EXPECT_EQ(working_on.count(capture), 0u);
  EXPECT_EQ(HomeProcessors(workers), working_on);
}

// Jobs inside a frame's wake find workers that look for them; after the frame the pool still runs every task once.
TEST(SgmPool, JobsOfAWokenFrameAndAfterItRunEveryTaskOnce) {
  SgmPool pool;
  pool.Start(3);
  for (int frame = 0; frame < 50; ++frame) {
    const bool awake = frame % 2 == 0;
    if (awake) pool.Wake();
    for (int job = 0; job < 4; ++job) {
      std::vector<std::atomic<int>> runs(17);
      pool.Run(runs.size(), [&](unsigned long i) { runs[i].fetch_add(1); });
      for (const std::atomic<int>& run : runs) ASSERT_EQ(run.load(), 1) << "frame " << frame;
    }
    if (awake) pool.Rest();
  }
}

// Frames at a steady rate find workers that woke ahead of them and look for their jobs; every task still runs once,
// and when the frames stop, the workers stop looking: an idle pool costs next to no processor time.
TEST(SgmPool, WorkersThatWakeAheadOfSteadyFramesRunEveryTaskOnceAndRestWhenFramesStop) {
  SgmPool pool;
  pool.Start(4);
  auto due = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 30; ++frame) {
    due += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(due);
    pool.Wake();
    for (int job = 0; job < 3; ++job) {
      std::vector<std::atomic<int>> runs(11);
      pool.Run(runs.size(), [&](unsigned long i) { runs[i].fetch_add(1); });
      for (const std::atomic<int>& run : runs) ASSERT_EQ(run.load(), 1) << "frame " << frame;
    }
    pool.Rest();
  }
  auto processor_time = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto before = processor_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Each of the three workers looks once more, for at most two milliseconds, for the frame that does not come.
  EXPECT_LT(processor_time() - before, std::chrono::milliseconds(30));
}

// Two threads of the pool on one processor, each with work for it, go without the processor while the other runs:
// the pool finds the frames contended (its workers then roam, and five to eight paths run as independent families).
// Two threads on one processor, in a child process started on it (as `taskset -c N` starts a program): pinning this
// process's main thread would not do, as the pool counts the processors the process was started on.
void ExpectFramesOfThreadsSharingAProcessorContended() {
  SgmPool pool;
  pool.Start(2);
  EXPECT_FALSE(pool.Contended());
  auto processor_time = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  // Frames enough that the last ones are watched.
  for (int frame = 0; frame < SgmPool::kCalmWatchEvery + SgmPool::kLostFrames - 1; ++frame) {
    pool.Wake(true);
    std::atomic<int> arrived{0};
    pool.Run(2, [&](unsigned long) {
      arrived.fetch_add(1);
      while (arrived.load() < 2) std::this_thread::yield();  // both threads have a task
      const auto start = processor_time();
      while (processor_time() - start < std::chrono::milliseconds(20)) {
      }
    });
    pool.Rest();
  }
  EXPECT_TRUE(pool.Contended());
  pool.Stop();
}

TEST(SgmPool, ThreadsThatShareTheirProcessorMakeTheFramesContended) {
  cpu_set_t own, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
  int processor = 0;
  while (!CPU_ISSET(processor, &own)) ++processor;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const pid_t child = fork();
  if (child == 0) {
    ExpectFramesOfThreadsSharingAProcessorContended();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(own), &own), 0);
  int status = 0;
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Three full-range eight-path frames (every thread takes strips and keeps its speed) of `pair` on `threads` threads,
// after a whole set-up: their bytes, in turn.
std::vector<uint8_t> EightPathFrames(unsigned long threads, const TestPair& pair) {
  constexpr int kHeight = 60, kWidth = 160;
  tagSGMParameterSet set = MatcherParameters(kHeight, kWidth, 0, 32);
  set.path_number = 8;
  set.thread_number = threads;
  set.opencl_enable = 0;
  if (libtessaro_init(set) != 0) return {};
  std::vector<uint8_t> out(kHeight * kWidth), frames;
  for (int frame = 0; frame < 3; ++frame) {
    libtessaro_process(out.data(), pair.left.data(), pair.right.data(), false);
    frames.insert(frames.end(), out.begin(), out.end());
  }
  return frames;
}

// True when a child forked now gets the first of `expected` from the matcher as its parent left it, then sets it up
// again on `threads` threads, gets `expected` from its frames and closes it, within a minute (then it is killed).
bool ForkedChildMatches(unsigned long threads, const TestPair& pair, const std::vector<uint8_t>& expected,
                        bool own_thread_first) {
  const pid_t child = fork();
  if (child == 0) {
    // A thread of the child's own, ended before set-up: the next one may take a parent's worker's id.
    if (own_thread_first) std::thread([] {}).join();
    std::vector<uint8_t> first(pair.left.size());
    libtessaro_process(first.data(), pair.left.data(), pair.right.data(), false);
    const bool same = std::equal(first.begin(), first.end(), expected.begin()) &&
                      EightPathFrames(threads, pair) == expected && sgm_pool().threads() == threads;
    libtessaro_close();
    _exit(same ? 0 : 1);
  }
  int status = 0;
  if (child < 0) return false;
  if (!test_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60))) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child hung";
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The parent's workers are not in a child forked while they wait for frames: the child must neither join them nor
// touch what they kept, but set up workers of its own.
TEST(SgmPool, AChildForkedWhileTheMatcherIsOpenSetsItUpAgainAndMatchesAsOneThread) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer does not follow a child that starts threads after a threaded fork";
#endif
#if defined(TESTS_RUN_IN_AN_EMULATOR)
  GTEST_SKIP() << "qemu-user cannot start threads in a child forked from a process that has threads";
#endif
  const unsigned long threads = std::min<unsigned long>(4, sgm_process_processors().size());
  if (threads < 2) GTEST_SKIP() << "one processor";
  const TestPair pair = MakeShiftedPair(60, 160, 5, 9, 3);
  const std::vector<uint8_t> one_thread = EightPathFrames(1, pair);
  ASSERT_EQ(EightPathFrames(threads, pair), one_thread);
  EXPECT_TRUE(ForkedChildMatches(threads, pair, one_thread, false));
  EXPECT_TRUE(ForkedChildMatches(threads, pair, one_thread, true));
  libtessaro_close();
}

}  // namespace
