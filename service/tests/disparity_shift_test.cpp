// Command 204: the offset arithmetic, the device's refusal kept, and the user file rewritten whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "board/qelt_log_sink.h"
#include "camera_start.h"
#include "configuration_loaders.h"
#include "disparity_shift.h"
#include "service_test_support.h"

namespace {

// A device that keeps an offset and can be told to refuse new ones.
struct FakeDevice {
  // The offset GetDisparityOffset reports; tests set it directly to start from a value other than
  // zero, as the refusal test does with 0.5.
  double offset = 0.0;
  // Starts at 1, so the save tests can see whether a step changed the selector or left it alone.
  int selector = 1;
  // When set, SetDisparityOffset fails with RESULT_INVALID_ARGUMENT before touching either field,
  // so a test can check that the old values survive.
  bool refuse = false;
  // Always succeeds and copies both fields out, so the command always starts from the fake's
  // current state.
  Result GetDisparityOffset(double* out_offset, int* out_selector) {
    *out_offset = offset;
    *out_selector = selector;
    return RESULT_OK;
  }
  Result SetDisparityOffset(double new_offset, int new_selector) {
    // Refusal is checked first; on refusal neither offset nor selector changes.
    if (refuse) return RESULT_INVALID_ARGUMENT;
    offset = new_offset;
    selector = new_selector;
    return RESULT_OK;
  }
};

// A step of +1 tenth from 0.0 with selector 1 gives 0.1, keeps selector 1, and the reply is the
// offset counted in tenths, 1.
TEST(DisparityOffsetStep, OneTenthAboveZeroStaysPositive) {
  const DisparityOffset next = NextDisparityOffset({0.0, 1}, 1);
  EXPECT_EQ(next.offset, 0.1);
  EXPECT_EQ(next.selector, 1);
  EXPECT_EQ(DisparityReplyValue(next.offset), 1u);
}

// -3 tenths from 0.0 is expected to give 0.3 with selector 0: the offset holds the size and the
// selector the direction. The reply is the size in tenths, 3.
TEST(DisparityOffsetStep, NegativeStepFlipsToSelectorZero) {
  const DisparityOffset next = NextDisparityOffset({0.0, 1}, -3);
  EXPECT_EQ(next.offset, 0.3);
  EXPECT_EQ(next.selector, 0);
  EXPECT_EQ(DisparityReplyValue(next.offset), 3u);
}

// From each start, a step of minus DisparityOffsetTenths(from) must reach zero. The start {0.3, 0}
// has selector 0 and the others selector 1. Zero always comes out as +0.0 with selector 0,
// whichever side it came from.
TEST(DisparityOffsetStep, ZeroIsAPlainZeroWithSelectorZero) {
  for (const DisparityOffset& from : {DisparityOffset{0.0, 1}, DisparityOffset{0.3, 0}, DisparityOffset{0.2, 1}}) {
    const DisparityOffset next = NextDisparityOffset(from, static_cast<std::int32_t>(-DisparityOffsetTenths(from)));
    EXPECT_EQ(next.offset, 0.0);
    // EXPECT_EQ(0.0) also passes for -0.0, so the sign bit is checked on its own.
    EXPECT_FALSE(std::signbit(next.offset)) << "from " << from.offset << " selector " << from.selector;
    EXPECT_EQ(next.selector, 0);
    EXPECT_EQ(DisparityReplyValue(next.offset), 0u);
  }
}

TEST(DisparityOffsetStep, StepsCountWholeTenthsSoTheReplyIsTheSavedValue) {
  // 0.5 less 0.3 in single precision is 0.19999...: counted in tenths it is 0.2, replied as 2.
  const DisparityOffset down = NextDisparityOffset({0.5, 1}, -3);
  EXPECT_EQ(down.offset, 0.2);
  EXPECT_EQ(DisparityReplyValue(down.offset), 2u);
  // An offset off the tenths (a file edited by hand) moves from its nearest tenth.
  EXPECT_EQ(NextDisparityOffset({0.26, 1}, 1).offset, 0.4);
  // 0.0999999 rounds to 1 tenth; a step of 0 then gives 0.1 exactly.
  EXPECT_EQ(NextDisparityOffset({0.0999999, 1}, 0).offset, 0.1);
  // Many steps up and as many down end at zero exactly.
  DisparityOffset offset = {0.0, 1};
  // 100 steps of 7 tenths give 700 tenths; the reply must report exactly 700.
  for (int i = 0; i < 100; ++i) offset = NextDisparityOffset(offset, 7);
  EXPECT_EQ(DisparityReplyValue(offset.offset), 700u);
  for (int i = 0; i < 100; ++i) offset = NextDisparityOffset(offset, -7);
  // After 100 steps back, the offset must be exactly zero, compared without tolerance.
  EXPECT_EQ(offset.offset, 0.0);
  EXPECT_FALSE(std::signbit(offset.offset));
}

// A NaN start stays not finite after a step, so CheckDisparityOffset must refuse the result.
TEST(DisparityOffsetStep, AnOffsetThatIsNotFiniteStaysRefused) {
  const DisparityOffset next = NextDisparityOffset({std::nan(""), 1}, 1);
  EXPECT_EQ(CheckDisparityOffset(next), RESULT_INVALID_ARGUMENT);
  // The most negative step, INT32_MIN, must also give an offset that CheckDisparityOffset refuses.
  EXPECT_EQ(CheckDisparityOffset(NextDisparityOffset({0.0, 1}, INT32_MIN)), RESULT_INVALID_ARGUMENT);
}

// Each test gets a fresh temporary folder, a store opened on the shipped configuration in it, and
// a fresh FakeDevice at offset 0.0 and selector 1.
class DisparityShiftSave : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(folder_, ShippedConfiguration());
    ASSERT_NE(store_.Get(), nullptr);
  }
  // Reads user.xml whole, so tests can compare its bytes before and after a command.
  std::string UserFile() const { return ReadWholeFile(folder_.File("user.xml")); }

  TempFolder folder_;
  FileConfigurationManagerPtr store_;
  FakeDevice device_;
};

// A step of -3 from 0.0 is accepted. The reply is 3, the device selector becomes 0, and the user
// file holds both new values.
TEST_F(DisparityShiftSave, AcceptedStepRewritesBothKeysInTheUserFile) {
  std::uint32_t reply = 0;
  ASSERT_EQ(QeltSetDisparityShift(&device_, store_.Get(), -3, &reply), RESULT_OK);
  EXPECT_EQ(reply, 3u);
  EXPECT_EQ(device_.selector, 0);
  const std::string user = UserFile();
  EXPECT_NE(user.find("name=shift_offset type=double value=0.300000"), std::string::npos) << user;
  EXPECT_NE(user.find("name=shift_opt type=integer value=0"), std::string::npos) << user;
  // Every entry in the folder must be an .xml file, so no temporary file from the rewrite is left
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_EQ(entry.path().extension(), ".xml") << "left behind: " << entry.path();
  }

  // The next start reads the saved values.
  FileConfigurationManagerPtr reopened(NewObject<FileConfigurationManager>());
  ASSERT_EQ(reopened->Open(folder_.File("default.xml").c_str(), folder_.File("user.xml").c_str()), RESULT_OK);
  ASSERT_EQ(reopened->Load(), RESULT_OK);
  double offset = 0.0;
  // Passed in as the size of the buffer GetValue may fill.
  std::uint32_t length = sizeof(offset);
  ASSERT_EQ(reopened->GetValue("default_configuration", "stream_center", "shift_offset", RECORD_TYPE_DOUBLE,
                               &offset, &length),
            RESULT_OK);
  EXPECT_NEAR(offset, 0.3, 1e-6);
}

// The expected text is the shipped file with only the two value strings replaced; the whole user
// file must then match it byte for byte.
TEST_F(DisparityShiftSave, SavingTheShippedFileChangesOnlyTheTwoLinesItSets) {
  std::string expected = ShippedConfiguration();
  ASSERT_EQ(UserFile(), expected);  // seeded byte for byte
  for (const auto& line : {std::make_pair("shift_offset type=double value=0.000000", "shift_offset type=double value=0.300000"),
                           std::make_pair("shift_opt type=integer value=1", "shift_opt type=integer value=0")}) {
    // Each replaced string must sit on a line ending in CR LF, so the comparison also proves the
    // rewrite keeps those line ends.
    ASSERT_NE(expected.find(std::string(line.first) + "></record>\r\n"), std::string::npos) << "CR LF line ends";
    expected.replace(expected.find(line.first), std::strlen(line.first), line.second);
  }
  std::uint32_t reply = 0;
  ASSERT_EQ(QeltSetDisparityShift(&device_, store_.Get(), -3, &reply), RESULT_OK);
  EXPECT_EQ(UserFile(), expected);
}

// The device refuses a step of +1 from 0.5. The command must fail, reply 0, leave offset and
// selector as they were and leave the file unchanged.
TEST_F(DisparityShiftSave, RefusedOffsetKeepsTheOldOneAndSavesNothing) {
  const std::string before = UserFile();
  device_.offset = 0.5;
  device_.refuse = true;
  std::uint32_t reply = 0;
  EXPECT_NE(QeltSetDisparityShift(&device_, store_.Get(), 1, &reply), RESULT_OK);
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(device_.offset, 0.5);
  EXPECT_EQ(device_.selector, 1);
  EXPECT_EQ(UserFile(), before);
}

// The range is checked before the device. 3000 tenths fails, while 2560 tenths is accepted and
// equals kDisparityOffsetLimitRows. One more tenth past that limit is refused.
TEST_F(DisparityShiftSave, AnOffsetTheCommandTakesIsOneTheNextStartLoads) {
  const std::string shipped = UserFile();
  std::uint32_t reply = 0;
  // 3000 tenths: 300 rows, beyond the range; nothing changes.
  EXPECT_EQ(QeltSetDisparityShift(&device_, store_.Get(), 3000, &reply), RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(device_.offset, 0.0);
  EXPECT_EQ(UserFile(), shipped);

  ASSERT_EQ(QeltSetDisparityShift(&device_, store_.Get(), 2560, &reply), RESULT_OK);
  EXPECT_EQ(reply, 2560u);
  EXPECT_EQ(device_.offset, kDisparityOffsetLimitRows);
  FileConfigurationManagerPtr reopened(NewObject<FileConfigurationManager>());
  ASSERT_EQ(reopened->Open(folder_.File("default.xml").c_str(), folder_.File("user.xml").c_str()), RESULT_OK);
  ASSERT_EQ(reopened->Load(), RESULT_OK);
  tagVideoDeviceParameterSet video = {};
  // Loads the saved offset the way start-up does, proving the limit value round-trips through the
  // file.
  ASSERT_EQ(LoadVideoDeviceConfiguration(reopened, &video), RESULT_OK);
  EXPECT_EQ(video.shift_offset, kDisparityOffsetLimitRows);

  const std::string at_limit = UserFile();
  EXPECT_EQ(QeltSetDisparityShift(&device_, store_.Get(), 1, &reply), RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(device_.offset, kDisparityOffsetLimitRows);
  EXPECT_EQ(UserFile(), at_limit);
}

// A folder at user.xml.tmp blocks the file replacement. The command must fail and put the device,
// store and file back. A later step of 2 gives reply 2, which shows the device was back at 0.0.
TEST_F(DisparityShiftSave, FailedSaveIsAFailureAndLeavesDeviceStoreAndFileAsTheyWere) {
  const std::string before = UserFile();
  // A folder where the replacement's temporary file goes: the user file cannot be replaced.
  const std::string blocker = folder_.File("user.xml.tmp");
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  std::uint32_t reply = 0;
  // Cleared first, so logged.back() is the line this call wrote.
  board::ClearLoggedLines();
  EXPECT_NE(QeltSetDisparityShift(&device_, store_.Get(), 5, &reply), RESULT_OK);
  // The old values are back in memory; only saving them again failed, and the line says so.
  const auto logged = board::LoggedLines();
  ASSERT_FALSE(logged.empty());
  // rfind with position 0 returning 0 checks only that the line starts with this text; the result
  // code after "Ret=0x" may vary.
  EXPECT_EQ(logged.back().text.rfind("QeltSetDisparityShift, shift_offset=0.000000 shift_opt=1 put back in memory; "
                                     "saving them to the user configuration again failed, Ret=0x", 0), 0u)
      << logged.back().text;
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(device_.offset, 0.0);
  EXPECT_EQ(device_.selector, 1);
  EXPECT_EQ(UserFile(), before);
  // Seeded with -1 in both fields, so a read that wrote nothing would show.
  DisparityOffset held = {-1.0, -1};
  ASSERT_EQ(ReadSavedDisparityOffset(store_.Get(), &held), RESULT_OK);
  EXPECT_EQ(held.offset, 0.0) << "the store holds the saved offset again";
  EXPECT_EQ(held.selector, 1);

  std::filesystem::remove(blocker);
  ASSERT_EQ(QeltSetDisparityShift(&device_, store_.Get(), 2, &reply), RESULT_OK);
  EXPECT_EQ(reply, 2u);
  EXPECT_NE(UserFile().find("name=shift_offset type=double value=0.200000"), std::string::npos) << UserFile();
}

// Uses its own folder, with a configuration that lacks shift_opt. The command must fail with reply
// 0 and leave that user file unchanged.
TEST_F(DisparityShiftSave, MissingRecordSavesNothingAndRepliesZero) {
  TempFolder folder;
  FileConfigurationManagerPtr store = OpenStore(folder, WithoutRecord(ShippedConfiguration(), "shift_opt"));
  ASSERT_NE(store.Get(), nullptr);
  const std::string before = ReadWholeFile(folder.File("user.xml"));
  std::uint32_t reply = 0;
  EXPECT_NE(QeltSetDisparityShift(&device_, store.Get(), 1, &reply), RESULT_OK);
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(ReadWholeFile(folder.File("user.xml")), before);
}

// A default-constructed StereoVideoDeivce goes through the ServiceContext overload. The command
// must fail, reply 0 and save nothing.
TEST_F(DisparityShiftSave, DeviceThatIsNotRunningRefusesAndNothingIsSaved) {
  const std::string before = UserFile();
  StereoVideoDeivce device;
  ServiceContext context = {&device, nullptr, store_.Get()};
  std::uint32_t reply = 0;
  EXPECT_NE(QeltSetDisparityShift(&context, 1, &reply), RESULT_OK);
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(UserFile(), before);
}

}  // namespace
