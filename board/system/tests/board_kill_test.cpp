// System commands: kill by name reaches the board root's own processes and no others.
#include "board/system_command.h"
#include "board_kill.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "test_support/file_text.h"
#include "test_support/sentinel_board_root.h"
#include "test_support/wait.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::vector<int>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), static_cast<int>(pid)) != pids.end();
}

class BoardKillTest : public SentinelBoardRootTest {
 protected:
  void SetUp() override {
    SentinelBoardRootTest::SetUp();
    name_ = "bksleep" + std::to_string(getpid() % 100000);
    program_ = base_ / name_;
    fs::copy_file("/bin/sleep", program_);
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    SentinelBoardRootTest::TearDown();
  }

  // Starts the copied sleeper with the given board root in its environment (none when empty), in
  // `directory` when one is given.
  pid_t Start(const fs::path& program, const std::string& board_root, const fs::path& directory = {}) {
    std::string arg0 = program.string(), seconds = "600";
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    std::string env_root = "BOARD_ROOT=" + board_root;
    char* with_root[] = {env_root.data(), nullptr};
    char* without_root[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    int result = posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv,
                             board_root.empty() ? without_root : with_root);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(result, 0);
    started_.push_back(pid);
    WaitUntilRunning(pid, program.string());
    return pid;
  }

  // The spawn returns while the new program may still be taking over the process: wait until
  // its arguments and environment are in place, as the kill reads them.
  static void WaitUntilRunning(pid_t pid, const std::string& name) {
    const fs::path arguments = "/proc/" + std::to_string(pid) + "/cmdline";
    if (WaitUntil([&] { return ReadWholeFile(arguments).rfind(name + '\0', 0) == 0; })) return;
    ADD_FAILURE() << "process " << pid << " never became " << name;
  }

  // Waits for the process's end and says which signal ended it (0: not a signal).
  int EndingSignal(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  std::string name_;
  fs::path program_;
  std::vector<pid_t> started_;
};

}  // namespace

TEST_F(BoardKillTest, KillallReachesOnlyTheProcessesOfThisRoot) {
  const std::string other_root = (base_ / "other").string();
  pid_t ours = Start(program_, root_.string());
  pid_t theirs = Start(program_, other_root);
  pid_t host = Start(program_, "");
  auto selected = board::BoardProcessesNamed(name_, root_.string());
  EXPECT_TRUE(Contains(selected, ours));
  EXPECT_FALSE(Contains(selected, theirs));
  EXPECT_FALSE(Contains(selected, host));

  ASSERT_EQ(board::RunCommand("killall -9 " + name_), 0);
  EXPECT_EQ(EndingSignal(ours), SIGKILL);
  EXPECT_EQ(kill(theirs, 0), 0);
  EXPECT_EQ(kill(host, 0), 0);
  int status = board::RunCommand("killall -9 " + name_);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "no process of this root is left";
}

// A program started by hand with BOARD_ROOT=root from the folder that holds the root belongs to it,
// as the board layer inside that program resolves it; the same text elsewhere names another root.
TEST_F(BoardKillTest, RelativeRootInAProcessEnvironmentIsResolvedAgainstItsWorkingDirectory) {
  fs::create_directories(base_ / "elsewhere");
  pid_t ours = Start(program_, "./" + root_.filename().string() + "/", base_);
  pid_t theirs = Start(program_, root_.filename().string(), base_ / "elsewhere");
  auto selected = board::BoardProcessesNamed(name_, root_.string());
  EXPECT_TRUE(Contains(selected, ours));
  EXPECT_FALSE(Contains(selected, theirs));
  ASSERT_EQ(board::RunCommand("killall -9 " + name_), 0);
  EXPECT_EQ(EndingSignal(ours), SIGKILL);
  EXPECT_EQ(kill(theirs, 0), 0);
}

TEST_F(BoardKillTest, PkillSendsTheNamedSignal) {
  pid_t ours = Start(program_, root_.string());
  ASSERT_EQ(board::RunCommand("pkill -TERM " + name_), 0);
  EXPECT_EQ(EndingSignal(ours), SIGTERM);
  pid_t again = Start(program_, root_.string());
  ASSERT_EQ(board::RunCommand("killall -s SIGINT " + name_), 0);
  EXPECT_EQ(EndingSignal(again), SIGINT);
}

TEST_F(BoardKillTest, ProgramInstalledUnderTheRootBelongsToIt) {
  fs::create_directories(root_ / "system" / "bin");
  fs::path installed = root_ / "system" / "bin" / name_;
  fs::copy_file(program_, installed);
  pid_t pid = Start(installed, "");
  EXPECT_TRUE(Contains(board::BoardProcessesNamed(name_, root_.string()), pid));
  EXPECT_FALSE(Contains(board::BoardProcessesNamed(name_, (base_ / "ro").string()), pid))
      << "a root that is a prefix of the folder name is another root";
}

TEST_F(BoardKillTest, CommandsItCannotReadAreRefused) {
  pid_t ours = Start(program_, root_.string());
  for (const std::string& command : std::vector<std::string>{"killall", "killall -9", "killall -FOO " + name_, "pkill -f " + name_,
                              "killall -s " + name_, "pkill a b"}) {
    EXPECT_EQ(board::RunCommand(command), board::kCommandRefused) << command;
  }
  EXPECT_EQ(board::RunCommand("echo; killall " + name_), board::kCommandRefused);
  EXPECT_EQ(kill(ours, 0), 0);
}

TEST_F(BoardKillTest, SignalZeroOnlyAsksWhetherAProcessIsLeft) {
  pid_t ours = Start(program_, root_.string());
  EXPECT_EQ(board::RunCommand("killall -0 " + name_), 0);
  EXPECT_EQ(kill(ours, 0), 0) << "signal 0 sends nothing";
  // A killed process that its parent has not reaped yet holds nothing: it is not left.
  ASSERT_EQ(kill(ours, SIGKILL), 0);
  const std::string state_file = "/proc/" + std::to_string(ours) + "/stat";
  WaitUntil([&] { return ReadWholeFile(state_file).find(") Z ") != std::string::npos; });
  int status = board::RunCommand("killall -0 " + name_);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(EndingSignal(ours), SIGKILL);
}

namespace {

// One thread of a process laid out by hand in a /proc of the test's own: its state letter, its
// environment, and its program (none: the thread has let go of its memory).
struct LaidOutThread {
  char state;
  std::string environment;
  std::string program;
};

void LayOutProcess(const fs::path& proc, int pid, int parent, const std::string& name,
                   const std::vector<LaidOutThread>& threads) {
  const auto lay_out = [&](const fs::path& dir, int id, const LaidOutThread& thread) {
    fs::create_directories(dir);
    WriteWholeFile((dir / "comm").string(), name + "\n");
    WriteWholeFile((dir / "cmdline").string(), "");
    WriteWholeFile((dir / "environ").string(), thread.environment);
    WriteWholeFile((dir / "stat").string(),
                   std::to_string(id) + " (" + name + ") " + thread.state + " " + std::to_string(parent) + " 1 1\n");
    if (!thread.program.empty()) fs::create_symlink(thread.program, dir / "exe");
  };
  const fs::path dir = proc / std::to_string(pid);
  lay_out(dir, pid, threads.front());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const int id = pid + static_cast<int>(i);
    lay_out(dir / "task" / std::to_string(id), id, threads[i]);
  }
}

}  // namespace

// A process being torn down after a kill shows neither its environment nor its program in any
// thread, while a thread finishing its exit may still hold its ports: it stays the root's process
// (for "killall -0", so a successor waits) until its last thread has ended, by its parent's root.
TEST_F(BoardKillTest, ProcessBeingTornDownBelongsToItsParentsRootUntilItEnds) {
  const fs::path proc = base_ / "proc";
  const std::string ours = std::string("BOARD_ROOT=") + root_.string() + '\0';
  const std::string theirs = std::string("BOARD_ROOT=") + (base_ / "other").string() + '\0';
  constexpr int kOurShell = 4000001, kTheirShell = 4000002;
  LayOutProcess(proc, kOurShell, 1, "sh", {{'S', ours, "/bin/sh"}});
  LayOutProcess(proc, kTheirShell, 1, "sh", {{'S', theirs, "/bin/sh"}});
  constexpr int kOursEnding = 4000010, kTheirsEnding = 4000020, kOursEnded = 4000030, kTheirsRunning = 4000040;
  LayOutProcess(proc, kOursEnding, kOurShell, name_, {{'Z', "", ""}, {'R', "", ""}});
  LayOutProcess(proc, kTheirsEnding, kTheirShell, name_, {{'Z', "", ""}, {'D', "", ""}});
  LayOutProcess(proc, kOursEnded, kOurShell, name_, {{'Z', "", ""}, {'Z', "", ""}});
  LayOutProcess(proc, kTheirsRunning, kOurShell, name_, {{'S', theirs, "/usr/bin/" + name_}});

  const std::vector<int> selected = board::BoardProcessesNamed(name_, root_.string(), proc.string());
  EXPECT_EQ(selected, std::vector<int>{kOursEnding});
}
