// Board root mapping: absolute board paths land under the root, never on the host.
#include "board/board_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(BoardRoot, MapsAbsolutePathsUnderTheEnvironmentRoot) {
  setenv("BOARD_ROOT", "/tmp/some-root/", 1);
  // An absolute root comes back unchanged, trailing slash kept. MapPath trims it, so
  // "/tmp/some-root/" plus "/data/log" gets one slash.
  EXPECT_EQ(board::Root(), "/tmp/some-root/");
  EXPECT_EQ(board::MapPath("/data/log"), "/tmp/some-root/data/log");
  EXPECT_EQ(board::MapPath("/system/etc/axis_dynamic.yml"), "/tmp/some-root/system/etc/axis_dynamic.yml");
  // The environment is shared by the whole process, so each test removes its root.
  unsetenv("BOARD_ROOT");
}

TEST(BoardRoot, LeavesRelativePathsAlone) {
  setenv("BOARD_ROOT", "/tmp/r", 1);
  EXPECT_EQ(board::MapPath("calib/x.yml"), "calib/x.yml");
  EXPECT_EQ(board::MapPath(""), "");
  unsetenv("BOARD_ROOT");
}

TEST(BoardRoot, FallsBackToTheConfiguredDefault) {
  unsetenv("BOARD_ROOT");
  EXPECT_FALSE(board::Root().empty());
  // A nonzero prefix position means the configured root was put in front of the host path.
  EXPECT_NE(board::MapPath("/etc/x").rfind("/etc/x", 0), 0u) << "must not be the host path";
}

TEST(BoardRoot, RelativeRootNamesAFolderOfTheWorkingDirectory) {
  setenv("BOARD_ROOT", "./board/../rel-root/", 1);
  // "./board/../rel-root/" normalises to "rel-root" under the working directory, with the trailing
  // slash removed.
  const std::string expected = (fs::current_path() / "rel-root").string();
  EXPECT_EQ(board::Root(), expected);
  EXPECT_EQ(board::MapPath("/data/log"), expected + "/data/log");
  unsetenv("BOARD_ROOT");
}

// A program that changes its working directory keeps the root it started with; a new relative
// value is resolved against the directory of its own time.
TEST(BoardRoot, RelativeRootIsResolvedOnceAndKeptAcrossDirectoryChanges) {
  const fs::path saved = fs::current_path();
  char first_template[] = "/tmp/board-root-first-XXXXXX";
  char second_template[] = "/tmp/board-root-second-XXXXXX";
  ASSERT_NE(mkdtemp(first_template), nullptr);
  ASSERT_NE(mkdtemp(second_template), nullptr);
  const fs::path first = first_template, second = second_template;
  ASSERT_EQ(chdir(first.c_str()), 0);
  setenv("BOARD_ROOT", "kept", 1);
  EXPECT_EQ(board::Root(), (first / "kept").string());
  ASSERT_EQ(chdir(second.c_str()), 0);
  // The text is unchanged, so the folder resolved at the first call is returned despite the chdir.
  EXPECT_EQ(board::Root(), (first / "kept").string());
  EXPECT_EQ(board::MapPath("/etc/x"), (first / "kept" / "etc" / "x").string());
  setenv("BOARD_ROOT", "other", 1);
  // New text is resolved against the current directory, now second.
  EXPECT_EQ(board::Root(), (second / "other").string());
  unsetenv("BOARD_ROOT");
  ASSERT_EQ(chdir(saved.c_str()), 0);
  fs::remove_all(first);
  fs::remove_all(second);
}

TEST(BoardRoot, AbsoluteRootLeavesAbsoluteRootsAndNormalisesRelativeOnes) {
  EXPECT_EQ(board::AbsoluteRoot("/abs/root/", "/work"), "/abs/root/");
  EXPECT_EQ(board::AbsoluteRoot("root", "/work"), "/work/root");
  EXPECT_EQ(board::AbsoluteRoot("./a/../root//", "/work/"), "/work/root");
  EXPECT_EQ(board::AbsoluteRoot(".", "/work"), "/work");
  // ".." from "/work" gives "/", which the slash trimming keeps because it stops at one character.
  EXPECT_EQ(board::AbsoluteRoot("..", "/work"), "/");
  EXPECT_EQ(board::AbsoluteRoot("", "/work"), "");
}
