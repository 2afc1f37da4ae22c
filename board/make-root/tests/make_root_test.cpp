// Board root layout: the script lays out every folder, file and fake the board layer expects,
// copies extra files to board paths, and a laid-out root serves the command runner and the
// property service.
#include "board/properties.h"
#include "board/system_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/file_text.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::ReadWholeFile;

namespace {

// Tests change the working directory and BOARD_ROOT for the whole process, so TearDown restores
// both before the next test.
class MakeRootTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  void TearDown() override {
    unsetenv("BOARD_ROOT");
    fs::current_path(saved_directory_);
  }
  // Runs the script with the arguments after the root; its exit status.
  int MakeRoot(const std::string& arguments, const fs::path& root) { return MakeRootIn(".", arguments, root); }
  // The same, run in `directory`.
  int MakeRootIn(const fs::path& directory, const std::string& arguments, const fs::path& root) {
    std::string command = "cd '" + directory.string() + "' && " + MAKE_ROOT_SCRIPT + " '" + root.string() + "' " +
                          arguments + " 2>/dev/null";
    int status = std::system(command.c_str());
    // A script killed by a signal, not exited, yields -1, which every check treats as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The declaration order matters: base_ reads folder_.path(), so folder_ must be built first, and
  // the directory is saved before any test moves it.
  const fs::path saved_directory_ = fs::current_path();
  test_support::TempFolder folder_{"board-make-root"};
  fs::path base_ = folder_.path();
  fs::path root_ = base_ / "root";
};

bool IsExecutableFile(const fs::path& path) {
  struct stat info {};
  // Requires a regular file with the owner's execute bit set.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

}  // namespace

TEST_F(MakeRootTest, LaysOutTheBoardFoldersLedFilesAndFakes) {
  ASSERT_EQ(MakeRoot("", root_), 0);
  for (const char* folder : {"data/log", "data/core", "etc", "system/etc", "system/bin", "bin"}) {
    EXPECT_TRUE(fs::is_directory(root_ / folder)) << folder;
  }
  for (const char* led : {"proc/R_LED/R_LED", "proc/G_LED/G_LED", "proc/B_LED/B_LED"}) {
    EXPECT_TRUE(fs::is_regular_file(root_ / led)) << led;
    // The LED files must exist and be empty.
    EXPECT_EQ(fs::file_size(root_ / led), 0u) << led;
  }
  for (const char* fake : {"bin/date", "bin/reboot", "system/bin/cpufreq.sh"}) {
    EXPECT_TRUE(IsExecutableFile(root_ / fake)) << fake << " must be a real file, not a link";
  }
  // The newlines on both sides require the property to be a whole line in build.prop.
  EXPECT_NE(ReadWholeFile(root_ / "system" / "build.prop").find("\nro.quenlivark.product.all=simulated-board\n"),
            std::string::npos);
}

TEST_F(MakeRootTest, LaidOutRootServesCommandsAndProperties) {
  ASSERT_EQ(MakeRoot("--property ro.serial=42 --property ro.quenlivark.product.all=QV-9", root_), 0);
  setenv("BOARD_ROOT", root_.c_str(), 1);
  EXPECT_EQ(board::RunCommand("date 010100002000.00"), 0);
  EXPECT_EQ(board::RunCommand("reboot"), 0);
  EXPECT_EQ(board::RunCommand("/system/bin/cpufreq.sh"), 0);
  // Each fake appends its name and arguments to fake-calls.log; the cpufreq script is recorded by
  // its base name.
  EXPECT_EQ(ReadWholeFile(root_ / "fake-calls.log"), "date 010100002000.00\nreboot\ncpufreq.sh\n");
  char value[PROPERTY_VALUE_MAX];
  // property_get returns the value's length: "QV-9" gives 4 and "42" gives 2.
  EXPECT_EQ(property_get("ro.quenlivark.product.all", value, ""), 4) << "given, it replaces the default";
  EXPECT_STREQ(value, "QV-9");
  EXPECT_EQ(property_get("ro.serial", value, ""), 2);
  EXPECT_STREQ(value, "42");
}

TEST_F(MakeRootTest, ExtraFilesAreCopiedToTheirBoardPaths) {
  fs::create_directories(base_);
  std::ofstream(base_ / "quarnel.cfg") << "config text";
  std::ofstream(base_ / "calib.yml") << "calibration";
  // Each argument is a source=board-path pair, and the board path is placed under the root.
  ASSERT_EQ(MakeRoot((base_ / "quarnel.cfg").string() + "=/system/etc/quarnel.cfg " +
                         (base_ / "calib.yml").string() + "=/data/calib/module.yml",
                     root_),
            0);
  EXPECT_EQ(ReadWholeFile(root_ / "system" / "etc" / "quarnel.cfg"), "config text");
  EXPECT_EQ(ReadWholeFile(root_ / "data" / "calib" / "module.yml"), "calibration");
}

TEST_F(MakeRootTest, LayingOutAgainKeepsLogsAndCrashReports) {
  ASSERT_EQ(MakeRoot("", root_), 0);
  std::ofstream(root_ / "data" / "log" / "quarnel.log") << "kept";
  std::ofstream(root_ / "data" / "core" / "fennick-1.txt") << "kept";
  // A second run over an existing root must leave files in data/log and data/core untouched.
  ASSERT_EQ(MakeRoot("", root_), 0);
  EXPECT_EQ(ReadWholeFile(root_ / "data" / "log" / "quarnel.log"), "kept");
  EXPECT_EQ(ReadWholeFile(root_ / "data" / "core" / "fennick-1.txt"), "kept");
}

// A relative root names a folder of the working directory, for the script and for the board layer
// of a program started there with the same BOARD_ROOT.
TEST_F(MakeRootTest, RelativeRootIsLaidOutInTheWorkingDirectoryAndServesCommands) {
  fs::create_directories(base_ / "work");
  std::ofstream(base_ / "work" / "quarnel.cfg") << "config text";
  // The root "./sub/../root/" resolves to work/root without ever creating sub.
  ASSERT_EQ(MakeRootIn(base_ / "work", "quarnel.cfg=/system/etc/quarnel.cfg", "./sub/../root/"), 0);
  const fs::path laid_out = base_ / "work" / "root";
  EXPECT_TRUE(IsExecutableFile(laid_out / "bin" / "date"));
  EXPECT_EQ(ReadWholeFile(laid_out / "system" / "etc" / "quarnel.cfg"), "config text");
  EXPECT_FALSE(fs::exists(base_ / "work" / "sub")) << "the root is resolved, not made step by step";

  fs::current_path(base_ / "work");
  // A relative BOARD_ROOT is taken from the working directory set just above.
  setenv("BOARD_ROOT", "root", 1);
  EXPECT_EQ(board::RunCommand("date 010100002000.00"), 0);
  // rm and echo are not fakes, so only the date call reaches fake-calls.log. The board paths in
  // the command land under the root, and $BOARD_ROOT appears there as the absolute path.
  EXPECT_EQ(board::RunCommand("rm /data/core/*; echo \"$BOARD_ROOT\" > /data/log/root.txt"), 0);
  EXPECT_EQ(ReadWholeFile(laid_out / "fake-calls.log"), "date 010100002000.00\n");
  EXPECT_EQ(ReadWholeFile(laid_out / "data" / "log" / "root.txt"), laid_out.string() + "\n")
      << "commands get the resolved root";
}

TEST_F(MakeRootTest, UnsafeRootsAndBoardPathsAreRefused) {
  std::ofstream(base_ / "f") << "x";
  // Refused cases: "/" as root, "." run from "/", an empty root, a root with a space, a board path
  // escaping through "..", and a board path ending in '/'. Also refused are a missing source file
  // and a property with no '='.
  EXPECT_NE(MakeRoot("", "/"), 0);
  EXPECT_NE(MakeRootIn("/", "", "."), 0);
  EXPECT_NE(MakeRoot("", ""), 0);
  EXPECT_NE(MakeRoot("", base_ / "with space"), 0);
  EXPECT_NE(MakeRootIn(base_, "", "with space"), 0);
  EXPECT_NE(MakeRoot((base_ / "f").string() + "=/system/../../escape", root_), 0);
  EXPECT_NE(MakeRoot((base_ / "f").string() + "=/system/etc/", root_), 0);
  EXPECT_NE(MakeRoot((base_ / "missing").string() + "=/system/etc/x", root_), 0);
  EXPECT_NE(MakeRoot("--property novalue", root_), 0);
  // The escaping copy must not have been written outside the root.
  EXPECT_FALSE(fs::exists(base_ / "escape"));
}
