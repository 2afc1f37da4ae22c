// The matcher's threads stay within the processors the process was given, and count them: a child process started
// on a few processors (as `taskset` starts a program) asks for threads, matches frames, and checks where each of
// its threads may run; a caller pinned to one of them, its main thread too, does not narrow the count. And the
// kernel's processor lists that a cpuset's processors are read from.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "matcher_test_support.h"
#include "sgm_pool.h"
#include "sgm_processors.h"
#include "test_images.h"
#include "test_support/wait.h"

namespace {

std::set<int> ProcessorsOf(pid_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<int> processors;
  if (sched_getaffinity(thread, sizeof(set), &set) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) processors.insert(cpu);
  return processors;
}

void PinTo(const std::set<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int processor : processors) CPU_SET(processor, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
}

// Where each thread of this process may run, by thread id.
std::vector<std::pair<pid_t, std::set<int>>> AllowedOfThreads() {
  std::vector<std::pair<pid_t, std::set<int>>> threads;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
    threads.emplace_back(thread, ProcessorsOf(thread));
  }
  if (tasks != nullptr) closedir(tasks);
  return threads;
}

void ExpectAllWithin(const std::set<int>& given) {
  for (const auto& [thread, allowed] : AllowedOfThreads()) {
    EXPECT_FALSE(allowed.empty());
    for (const int processor : allowed)
      EXPECT_EQ(given.count(processor), 1u) << "thread " << thread << " allowed on " << processor;
  }
}

// Who asks for the frames: a thread left unpinned, one pinned to the first given processor as the camera's capture
// thread is, or the process's main thread pinned there before set-up.
enum class Caller { kUnpinnedThread, kPinnedThread, kPinnedMainThread };

// True once `workers` threads besides `caller` are pinned each to a processor of its own among `given`, none to
// `caller_processor`. Threads that may run on more than one processor are not counted: the waiting main thread, and
// the emulator's own thread where the tests run for aarch64.
bool WorkersEachOnAProcessorOfTheirOwn(pid_t caller, int caller_processor, const std::set<int>& given,
                                       unsigned long workers) {
  std::multiset<int> homes;
  for (const auto& [thread, allowed] : AllowedOfThreads()) {
    if (thread == caller || allowed.size() != 1) continue;
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer starts its own thread at the first thread the pinned caller creates: it
    // inherits the caller's processor.
    if (*allowed.begin() == caller_processor) continue;
#endif
    homes.insert(*allowed.begin());
  }
  for (const int home : homes)
    if (home == caller_processor || given.count(home) == 0 || homes.count(home) > 1) return false;
  return homes.size() == workers;
}

// In a child process started on `given`: four- and eight-path frames asking for `asked` threads, from `caller`; then
// the exposure's histogram workers.
void MatchAndCheckThePlaces(const std::set<int>& given, Caller caller, unsigned long asked) {
  const auto match = [&] {
    if (caller != Caller::kUnpinnedThread) PinTo({*given.begin()});
    const TestPair pair = MakeShiftedPair(60, 160, 5, 9, 3);
    std::vector<uint8_t> out(60 * 160);
    const unsigned long threads = std::min<unsigned long>(asked, given.size());
    for (const int paths : {4, 8}) {
      tagSGMParameterSet set = MatcherParameters(60, 160, 0, 32);
      set.path_number = static_cast<uint64_t>(paths);
      set.thread_number = asked;
      ASSERT_EQ(libtessaro_setparam(set), 0);  // no OpenCL start-up in the child: it matches on the processors
      EXPECT_EQ(sgm_pool().threads(), threads);
      for (int frame = 0; frame < 3; ++frame) {
        libtessaro_process(out.data(), pair.left.data(), pair.right.data(), false);
        ExpectAllWithin(given);
      }
      // A pinned caller keeps its processor: each worker has one of the others to itself.
      if (caller != Caller::kUnpinnedThread) {
        EXPECT_TRUE(test_support::WaitUntil(
            [&] { return WorkersEachOnAProcessorOfTheirOwn(gettid(), *given.begin(), given, threads - 1); }))
            << paths << " paths";
      }
    }
  };
  if (caller == Caller::kPinnedMainThread) {
    match();
  } else {
    std::thread(match).join();
  }
  libtessaro_close();
  // The last histogram worker pins itself to a full machine's sixth processor: within the given ones here.
  std::thread histogram([&] {
    unsigned int partial[256] = {};
    CalculateImageValueThread(nullptr, nullptr, partial, partial, 0, 0, 5);
    for (const int processor : ProcessorsOf(0)) EXPECT_EQ(given.count(processor), 1u) << "pinned to " << processor;
  });
  histogram.join();
}

// Runs MatchAndCheckThePlaces in a child started on `count` of this test's processors: every second one where there
// are enough (a set with gaps), else the first ones. True when its checks passed.
bool ChildPassesOn(unsigned long count, Caller caller, unsigned long asked) {
  const std::set<int> own = ProcessorsOf(0);
  const std::vector<int> ordered(own.begin(), own.end());
  std::set<int> given;
  for (size_t i = 0; i < ordered.size() && given.size() < count; i += ordered.size() >= 2 * count ? 2 : 1)
    given.insert(ordered[i]);
  PinTo(given);
  const pid_t child = fork();
  if (child == 0) {
    MatchAndCheckThePlaces(given, caller, asked);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  PinTo(own);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProcessorSet, EightThreadsAskedForOnTwoProcessorsRunAsTwoThatStayOnThem) {
  if (ProcessorsOf(0).size() < 2) GTEST_SKIP() << "one processor";
  EXPECT_TRUE(ChildPassesOn(2, Caller::kUnpinnedThread, 8));
}

TEST(ProcessorSet, ACallerPinnedToOneProcessorGetsWorkersOnEachOtherOneOfTheProcess) {
  if (ProcessorsOf(0).size() < 3) GTEST_SKIP() << "fewer than three processors";
  EXPECT_TRUE(ChildPassesOn(3, Caller::kPinnedThread, 8));
}

// The process may use up to 8 processors; its main thread, pinned to one of them, asks for 4 threads.
TEST(ProcessorSet, AMainThreadPinnedToOneProcessorBeforeSetUpGetsItsWorkersOnTheOthers) {
  const unsigned long processors = std::min<unsigned long>(ProcessorsOf(0).size(), 8);
  if (processors < 2) GTEST_SKIP() << "one processor";
  EXPECT_TRUE(ChildPassesOn(processors, Caller::kPinnedMainThread, 4));
}

TEST(ProcessorList, RangesAndSinglesAsTheKernelWritesThem) {
  EXPECT_EQ(sgm_parse_processor_list("0-3,8,10-11\n"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(sgm_parse_processor_list("5"), std::vector<int>{5});
  EXPECT_EQ(sgm_parse_processor_list("4-4,2,2\n"), (std::vector<int>{2, 4}));
  for (const char* text : {"", "\n", "3-1", "a", "1,,2", "0-", "-1", "1-2x", "0-2000"})
    EXPECT_TRUE(sgm_parse_processor_list(text).empty()) << '"' << text << '"';
}

}  // namespace
