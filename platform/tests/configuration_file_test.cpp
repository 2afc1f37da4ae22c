// Configuration files: seeding the user file, keeping an existing one, loading, atomic saving, handles.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "durable_file.h"
#include "platform/configuration_checks.h"
#include "platform/file_configuration_manager.h"
#include "text_store.h"
#include "test_support/file_text.h"
#include "test_support/temp_folder.h"

using test_support::ReadWholeFile;
using test_support::TempFolder;
using test_support::WriteWholeFile;

namespace {
// A smallest whole configuration: one configuration holding one module with two records, port 7000
// and a label, with every line ended by CR LF as the store's own writer ends them, so a saved or
// seeded file can be compared byte for byte with this text.
const char kDefaultText[] =
    "<cd_configurations name=daemon>\r\n"
    "  <configuration name=default_configuration>\r\n"
    "    <module name=common_config>\r\n"
    "      <record name=port type=integer value=7000></record>\r\n"
    "      <record name=label type=string value=shipped></record>\r\n"
    "    </module>\r\n"
    "  </configuration>\r\n"
    "</cd_configurations>\r\n";

// Each test gets its own temporary folder, and the default and user files are always named
// default.xml and user.xml inside it.
class ConfigurationFiles : public ::testing::Test {
 protected:
  std::string DefaultPath() const { return directory_.File("default.xml"); }
  std::string UserPath() const { return directory_.File("user.xml"); }

  // Load is tried only after Open succeeded, so a failing Open's own code is what the caller sees.
  Result OpenAndLoad(FileConfigurationManager& store) {
    const Result opened = store.Open(DefaultPath().c_str(), UserPath().c_str());
    return opened != RESULT_OK ? opened : store.Load();
  }

  // A failed lookup is recorded as a test failure without stopping the test, and the port read so
  // far is still returned.
  std::int32_t Port(FileConfigurationManager& store) {
    std::int32_t port = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(store.GetValue("", "common_config", "port", RECORD_TYPE_INTEGER, &port, &length), RESULT_OK);
    return port;
  }

  // Sorted so that a comparison does not depend on the order the folder lists its entries in;
  // tests use it to show that no temporary file was left beside the real ones.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder directory_;
};

// Only the permission bits are kept, masking off the file-type bits; a failed stat leaves the
// zeroed status, so the mode reads as 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// A file whose reads and writes move at most a few bytes at a time, as pipes and full disks do.
class TrickleFile : public LinuxFile {
 public:
  explicit TrickleFile(std::size_t step) : step_(step) {}
  Result Read(void* buffer, std::size_t size, std::size_t* count) override {
    return LinuxFile::Read(buffer, std::min(size, step_), count);
  }
  // A step of zero accepts nothing yet reports success, a file that never makes progress; the
  // caller must notice that and give up rather than loop forever.
  Result Write(const void* data, std::size_t length, std::size_t* count) override {
    if (step_ == 0) {
      *count = 0;
      return RESULT_OK;
    }
    return LinuxFile::Write(data, std::min(length, step_), count);
  }

 private:
  std::size_t step_;
};
}  // namespace

// The umask is set to 022 for the open so that the seeded file's mode is predictably 0644, then
// restored for later tests.
TEST_F(ConfigurationFiles, FirstStartSeedsTheUserFileWithTheDefaultText) {
  WriteWholeFile(DefaultPath(), kDefaultText);
  const mode_t previous = umask(022);
  FileConfigurationManager store;
  ASSERT_EQ(OpenAndLoad(store), RESULT_OK);
  umask(previous);
  EXPECT_EQ(Port(store), 7000);
  EXPECT_EQ(ReadWholeFile(UserPath()), kDefaultText);
  EXPECT_EQ(ModeOf(UserPath()), 0644u);
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"default.xml", "user.xml"}));  // no temporary left
  EXPECT_EQ(store.Close(), RESULT_OK);
}

// The existing user file wins over the default, which is left untouched; with the default removed,
// Open still succeeds because it only seeds when the user file cannot be opened.
TEST_F(ConfigurationFiles, SecondStartReadsTheExistingUserFileWithOrWithoutTheDefault) {
  WriteWholeFile(DefaultPath(), kDefaultText);
  std::string user = kDefaultText;
  user.replace(user.find("7000"), 4, "7100");
  WriteWholeFile(UserPath(), user);
  FileConfigurationManager store;
  ASSERT_EQ(OpenAndLoad(store), RESULT_OK);
  EXPECT_EQ(Port(store), 7100);
  EXPECT_EQ(ReadWholeFile(DefaultPath()), kDefaultText);
  // The user file alone is enough.
  std::filesystem::remove(DefaultPath());
  FileConfigurationManager without_default;
  ASSERT_EQ(OpenAndLoad(without_default), RESULT_OK);
  EXPECT_EQ(Port(without_default), 7100);
}

// Seeding cannot open the missing default, so Open returns that code and releases its file; Load
// then finds no open file and returns RESULT_NOT_READY.
TEST_F(ConfigurationFiles, BothFilesMissingFailsWithOpenCode) {
  FileConfigurationManager store;
  EXPECT_EQ(store.Open(DefaultPath().c_str(), UserPath().c_str()), RESULT_FILE_OPEN);
  EXPECT_EQ(store.Load(), RESULT_NOT_READY);
  EXPECT_FALSE(std::filesystem::exists(UserPath()));
}

// A dangling link cannot be opened for reading, so Open tries to seed, but creating the user file
// must refuse a path that already exists, giving RESULT_FILE_CREATE.
TEST_F(ConfigurationFiles, SeedingNeverReplacesAnExistingUserPath) {
  // The user path exists but cannot be opened: a link to nowhere. Seeding must leave it alone.
  WriteWholeFile(DefaultPath(), kDefaultText);
  ASSERT_EQ(symlink("nowhere", UserPath().c_str()), 0);
  FileConfigurationManager store;
  EXPECT_EQ(store.Open(DefaultPath().c_str(), UserPath().c_str()), RESULT_FILE_CREATE);
  EXPECT_TRUE(std::filesystem::is_symlink(UserPath()));
  EXPECT_EQ(std::filesystem::read_symlink(UserPath()), "nowhere");
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(UserPath())));
}

// A half-written temporary from an interrupted earlier run must not stop seeding, and none may
// remain after it.
TEST_F(ConfigurationFiles, LeftoverTemporaryFileDoesNotBlockSeeding) {
  WriteWholeFile(DefaultPath(), kDefaultText);
  WriteWholeFile(TemporaryPathFor(UserPath()), "half a file");
  FileConfigurationManager store;
  ASSERT_EQ(OpenAndLoad(store), RESULT_OK);
  EXPECT_EQ(ReadWholeFile(UserPath()), kDefaultText);
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(UserPath())));
}

// With no Open, Sync and Close have no file to act on.
TEST_F(ConfigurationFiles, EmptyOrMissingArgumentsTooLongPathsAndNoOpenFilesAreRefused) {
  FileConfigurationManager store;
  EXPECT_EQ(store.Open(nullptr, UserPath().c_str()), RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(store.Open(DefaultPath().c_str(), nullptr), RESULT_INVALID_ARGUMENT);
  const std::string too_long(kMaxConfigurationPathLength + 1, 'p');
  EXPECT_EQ(store.Open(DefaultPath().c_str(), too_long.c_str()), RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(store.Sync(), RESULT_NOT_READY);
  EXPECT_EQ(store.Close(), RESULT_NOT_READY);
  // A tree set from text, without files opened, has nowhere to be saved.
  ASSERT_EQ(store.SetText(kDefaultText, std::strlen(kDefaultText)), RESULT_OK);
  ASSERT_EQ(store.ConfigurationManager::Load(), RESULT_OK);
  EXPECT_EQ(store.Save(), RESULT_NOT_READY);
}

// A malformed default is not copied; an empty user file is not ready; an oversized one is refused
// without reading it (a sparse file).
TEST_F(ConfigurationFiles, UnusableFilesAreRefusedWithTheirCodes) {
  // Each case starts from an empty folder and writes one file; a size above zero then extends that
  // file with truncate to one byte past the limit, so the store must refuse it from its size
  // before allocating anything.
  const struct {
    const char* what;
    std::string path, text;
    off_t size;
    Result result;
  } cases[] = {
      {"malformed default", DefaultPath(), "<cd_configurations name=broken>", 0, RESULT_BAD_FORMAT},
      {"empty user file", UserPath(), "", 0, RESULT_NOT_READY},
      {"oversized user file", UserPath(), kDefaultText, static_cast<off_t>(kMaxConfigurationTextBytes) + 1,
       RESULT_OUT_OF_MEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DefaultPath());
    std::filesystem::remove(UserPath());
    WriteWholeFile(c.path, c.text);
    if (c.size > 0) {
      ASSERT_EQ(truncate(c.path.c_str(), c.size), 0);  // sparse
    }
    FileConfigurationManager store;
    EXPECT_EQ(OpenAndLoad(store), c.result);
    // The user file exists only where the case wrote it: a malformed default fails the seeding's
    // load before the user file would be created.
    EXPECT_EQ(std::filesystem::exists(UserPath()), c.path == UserPath());
  }
}

// The file that could not be loaded is named with what the reader found: where the text stopped,
// or that it is no configuration at all; a default that fails is named as the seeding's source.
TEST_F(ConfigurationFiles, FileThatCannotBeLoadedIsNamedWithWhereTheReaderStopped) {
  // The expected words are those UnloadableFileLine builds from the loader's fault and the path of
  // the file that was being read.
  const struct {
    std::string path, text, words;
  } cases[] = {
      {UserPath(), std::string(kDefaultText, 145),
       "the text stops at line 4, after byte 145, without the \"</cd_configurations>\" that closes the heading "
       "\"<cd_configurations\" at line 1: the file is cut short or its end is damaged"},
      {DefaultPath(), std::string(3000, '\xf7'), "not a configuration file: its 3000 bytes hold no \"<cd_configurations\" heading"},
      {UserPath(), "", "it is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::filesystem::remove(UserPath());
    WriteWholeFile(c.path, c.text);
    FileConfigurationManager store;
    EXPECT_NE(OpenAndLoad(store), RESULT_OK);
    EXPECT_EQ(UnloadableFileLine(store), "Configuration, " + c.path + " could not be loaded: " + c.words + "\n");
    // A default that could not be loaded must not leave a user file behind.
    EXPECT_FALSE(c.path == DefaultPath() && std::filesystem::exists(UserPath()));
    // A later open that loads has nothing to say.
    WriteWholeFile(UserPath(), kDefaultText);
    EXPECT_EQ(OpenAndLoad(store), RESULT_OK);
    EXPECT_EQ(UnloadableFileLine(store), "");
  }
}

// The mode set here must survive the atomic replacement, and after saving only user.xml is in the
// folder: no temporary and no default.
TEST_F(ConfigurationFiles, SaveWritesTheChangeAndKeepsTheFileMode) {
  WriteWholeFile(UserPath(), kDefaultText);
  ASSERT_EQ(chmod(UserPath().c_str(), 0640), 0);
  FileConfigurationManager store;
  ASSERT_EQ(OpenAndLoad(store), RESULT_OK);
  const std::int32_t port = 7200;
  ASSERT_EQ(store.SetValue("", "common_config", "port", RECORD_TYPE_INTEGER, &port, 4), RESULT_OK);
  ASSERT_EQ(store.Save(), RESULT_OK);
  ASSERT_EQ(store.Sync(), RESULT_OK);
  EXPECT_EQ(ModeOf(UserPath()), 0640u);
  EXPECT_NE(ReadWholeFile(UserPath()).find("value=7200></record>\r\n"), std::string::npos);
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"user.xml"}));
  ASSERT_EQ(store.Close(), RESULT_OK);

  // A fresh store reading the saved file proves the change reached the disk, not just the tree.
  FileConfigurationManager reopened;
  ASSERT_EQ(OpenAndLoad(reopened), RESULT_OK);
  EXPECT_EQ(Port(reopened), 7200);
}

// An absolute link leads to a relative one, which leads to the real file; saving must write
// through both links to the real file and leave each link in place.
TEST_F(ConfigurationFiles, UserFileThatIsALinkStaysALinkAndItsTargetIsSaved) {
  std::filesystem::create_directories(directory_.File("real"));  // a relative link behind an absolute one
  WriteWholeFile(directory_.File("real/user.xml"), kDefaultText);
  std::filesystem::create_symlink("real/user.xml", directory_.File("middle.xml"));
  std::filesystem::create_symlink(directory_.File("middle.xml"), UserPath());
  FileConfigurationManager store;
  ASSERT_EQ(OpenAndLoad(store), RESULT_OK);
  const std::int32_t port = 7300;
  ASSERT_EQ(store.SetValue("", "common_config", "port", RECORD_TYPE_INTEGER, &port, 4), RESULT_OK);
  ASSERT_EQ(store.Save(), RESULT_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(UserPath()) && std::filesystem::is_symlink(directory_.File("middle.xml")));
  EXPECT_NE(ReadWholeFile(directory_.File("real/user.xml")).find("value=7300></record>\r\n"), std::string::npos);
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"middle.xml", "real", "user.xml"}));
}

// Removing the folder makes creating the replacement fail; the loaded tree is unchanged, and once
// the folder exists again a second Save succeeds.
TEST_F(ConfigurationFiles, FailedSaveLeavesTheOldFileAndTheTree) {
  const std::string folder = directory_.File("sub");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string user = folder + "/user.xml";
  WriteWholeFile(user, kDefaultText);
  FileConfigurationManager store;
  ASSERT_EQ(store.Open(DefaultPath().c_str(), user.c_str()), RESULT_OK);
  ASSERT_EQ(store.Load(), RESULT_OK);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(store.Save(), RESULT_FILE_CREATE);
  EXPECT_EQ(Port(store), 7000);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(store.Save(), RESULT_OK);  // a later save may be tried
  EXPECT_NE(ReadWholeFile(user).find("value=7000"), std::string::npos);
}

// The file size limit and the ignored SIGXFSZ are set in a forked child so they do not affect the
// test process. Once the limit is reached a write fails with an error instead of a signal. The
// exit codes are 0 for the expected RESULT_FILE_WRITE, 1 for any other Save code and 2 when
// loading failed. _exit skips the test framework's teardown in the child.
TEST_F(ConfigurationFiles, DiskFullDuringSaveIsAWriteFailureAndTheOldFileStays) {
  WriteWholeFile(UserPath(), kDefaultText);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit makes the kernel accept part of a write, then refuse: a full disk.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileConfigurationManager store;
    if (OpenAndLoad(store) != RESULT_OK) _exit(2);
    const Result saved = store.Save();
    _exit(saved == RESULT_FILE_WRITE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadWholeFile(UserPath()), kDefaultText);
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(UserPath())));
}

TEST(WholeFileTransfer, ShortWritesAreContinuedAndAStalledFileFails) {
  TempFolder directory;
  const std::string path = directory.File("out");
  // With 7 bytes per call, the 1001 bytes take exactly 143 writes.
  const std::string data(1001, 'w');
  TrickleFile trickle(7);
  ASSERT_EQ(trickle.Create(path, kFileAccessWrite, kFilePermissionWrite | kFilePermissionRead), RESULT_OK);
  EXPECT_EQ(WriteWholeBuffer(&trickle, data), RESULT_OK);
  trickle.Close();
  EXPECT_EQ(ReadWholeFile(path), data);

  // Opened without creating, on the file just written; a write that never progresses must end as
  // RESULT_FILE_WRITE.
  TrickleFile stalled(0);
  ASSERT_EQ(stalled.Open(path, kFileAccessWrite, 0), RESULT_OK);
  EXPECT_EQ(WriteWholeBuffer(&stalled, data), RESULT_FILE_WRITE);
  stalled.Close();
}

TEST(WholeFileTransfer, ShortReadsAreContinuedUntilTheSizeOrTheEnd) {
  TempFolder directory;
  const std::string path = directory.File("in");
  WriteWholeFile(path, std::string(333, 'r'));
  // A 500-byte buffer for a 333-byte file in 10-byte steps: 33 full reads and one of 3 bytes, then
  // the end of the file ends the loop with RESULT_OK.
  TrickleFile trickle(10);
  ASSERT_EQ(trickle.Open(path, kFileAccessRead, 0), RESULT_OK);
  std::string buffer(500, '\0');
  std::size_t total = 0;
  EXPECT_EQ(ReadWholeFile(&trickle, &buffer[0], buffer.size(), &total), RESULT_OK);
  EXPECT_EQ(total, 333u);
  trickle.Close();
}

TEST(WholeFileTransfer, WriteToAFullDeviceFails) {
  LinuxFile full;
  // Every write to /dev/full fails as a full disk would; the test is skipped where that device is
  // missing.
  if (full.Open("/dev/full", kFileAccessWrite, 0) != RESULT_OK) GTEST_SKIP() << "/dev/full is not available";
  EXPECT_EQ(WriteWholeBuffer(&full, "data"), RESULT_FILE_WRITE);
  full.Close();
}

// The counter is static because a local struct cannot capture locals. The handle deletes a
// CountingStore through its base, so the override shows the count is reached through a virtual
// destructor.
TEST(ConfigurationHandle, LastDroppedCopyDeletesTheStore) {
  static int destroyed = 0;
  struct CountingStore : FileConfigurationManager {
    ~CountingStore() override { ++destroyed; }
  };
  destroyed = 0;
  {
    FileConfigurationManagerPtr first(new (std::nothrow) CountingStore());
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(first.UseCount(), 1u);
    {
      // A copy and an assignment each add a holder, giving three; leaving the inner scope drops
      // back to one, and the store is deleted only when the last holder goes.
      FileConfigurationManagerPtr second = first;
      FileConfigurationManagerPtr third;
      third = second;
      EXPECT_EQ(first.UseCount(), 3u);
      EXPECT_EQ(third.Get(), first.Get());
    }
    EXPECT_EQ(first.UseCount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}
