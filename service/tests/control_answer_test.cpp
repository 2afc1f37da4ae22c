// The six control commands' answers; clock and reboot reach only the board root's fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "control_answer.h"
#include "board/qelt_log_sink.h"
#include "control_request.h"
#include "request_line_limit.h"
#include "platform/delay_task_scheduler.h"
#include "test_support/control_request_bytes.h"
#include "test_support/file_text.h"
#include "test_support/sentinel_board_root.h"

namespace {

// Builds a payload as Request(kind, command, words) from the char form of the test builder.
constexpr auto Request = &test_support::ControlRequestBytes<char>;

class ControlAnswerTest : public test_support::SentinelBoardRootTest {
 protected:
  void SetUp() override {
    SentinelBoardRootTest::SetUp();
    // The fakes are installed after the base SetUp has prepared root_. Tests then read FakeLog for
    // the commands run and expect SentinelLog to stay empty.
    InstallFakes();
    // The scheduler must be running because the upgrade command queues its reboot as a task, and
    // TearDown stops it.
    ASSERT_EQ(scheduler_.Init(), RESULT_OK);
    environment_.scheduler = &scheduler_;
    environment_.network_version = "2.0.1";
    environment_.passage_direction = 1;
    // The fake records each step and always reports 7. Tests can then check the step that was
    // passed in and that the reply carries the callback's value.
    environment_.shift_disparity = [this](std::int32_t step, std::uint32_t* reply) {
      steps_.push_back(step);
      *reply = 7;
      return RESULT_OK;
    };
  }
  void TearDown() override {
    scheduler_.Deinit();
    SentinelBoardRootTest::TearDown();
  }
  int Answer(const std::vector<char>& payload) {
    return AnswerControlRequest(payload.data(), static_cast<int>(payload.size()), environment_, &answer_);
  }

  DelayTaskScheduler scheduler_;
  ControlEnvironment environment_;
  // answer_ is reused across calls within a test, so each check reads the reply of the latest
  // Answer.
  ControlAnswer answer_;
  std::vector<std::int32_t> steps_;
};

TEST_F(ControlAnswerTest, VersionJoinsServiceNetworkAndFirmware) {
  std::filesystem::create_directories(root_ / "system");
  // The firmware field of the version text is the value of this property. Without the file, as in
  // the next test, the field is empty but its label stays.
  test_support::WriteWholeFile(root_ / "system" / "build.prop", "ro.quenlivark.product.all=fw-3.4\n");
  ASSERT_EQ(Answer(Request(1, kCommandVersion, {})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kVersion);
  EXPECT_EQ(answer_.text, "zuq     :1.1.0.20190705\r\nnetwork :2.0.1\r\nfirmware:fw-3.4");
}

TEST_F(ControlAnswerTest, VersionWithoutPropertyHasEmptyFirmware) {
  ASSERT_EQ(Answer(Request(3, kCommandVersion, {})), kControlHandled);
  EXPECT_EQ(answer_.text, "zuq     :1.1.0.20190705\r\nnetwork :2.0.1\r\nfirmware:");
}

TEST_F(ControlAnswerTest, SetTimeRunsOnlyTheFakeDateAndLeavesTheHostClock) {
  const char* saved_tz = std::getenv("TZ");
  const std::string saved = saved_tz != nullptr ? saved_tz : "";
  // TZ is forced to UTC so the date command's text is a fixed string. The previous TZ is put back,
  // or unset if there was none.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t before = std::time(nullptr);
  // 2019-08-05 10:13:20 UTC; the single-digit month and day are zero-padded.
  ASSERT_EQ(Answer(Request(1, kCommandSetSystemTime, {42, 1565000000})), kControlHandled);
  const std::time_t after = std::time(nullptr);
  if (saved_tz != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();

  EXPECT_EQ(test_support::ReadWholeFile(FakeLog()), "date 080510132019.20\n");
  EXPECT_EQ(test_support::ReadWholeFile(SentinelLog()), "");
  // The host clock still reads today, not 2019.
  EXPECT_GE(after, before);
  // The host clock is more than a year past the requested time, so the request did not set it.
  EXPECT_GT(after, 1565000000 + 365 * 24 * 3600);
  EXPECT_EQ(answer_.reply, ControlReply::kSetSystemTime);
  // values[0] echoes the first request word, and values[1] is the current time in seconds, at
  // least the clock read just before the request.
  EXPECT_EQ(answer_.values[0], 42u);
  EXPECT_GE(answer_.values[1], static_cast<std::uint32_t>(before));
  EXPECT_LT(answer_.values[2], 1000000u);
}

TEST_F(ControlAnswerTest, UpgradeZeroRepliesAndRebootsOnlyWhenTheTaskIsDue) {
  ASSERT_EQ(Answer(Request(1, kCommandUpgradeControl, {0})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kUpgradeControl);
  EXPECT_EQ(test_support::ReadWholeFile(FakeLog()), "");  // not yet due
  // The reboot is only queued. FakeLog stays empty until RunDueTasks(UINT64_MAX) runs the task.
  ASSERT_EQ(scheduler_.RunDueTasks(UINT64_MAX), RESULT_OK);
  EXPECT_EQ(test_support::ReadWholeFile(FakeLog()), "reboot\n");
  EXPECT_EQ(test_support::ReadWholeFile(SentinelLog()), "");
}

TEST_F(ControlAnswerTest, UpgradeNonZeroDoesNothingAndSendsNoReply) {
  EXPECT_EQ(Answer(Request(1, kCommandUpgradeControl, {1})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kNone);
  // Running every task still runs no command, so a nonzero word queues nothing.
  ASSERT_EQ(scheduler_.RunDueTasks(UINT64_MAX), RESULT_OK);
  EXPECT_EQ(test_support::ReadWholeFile(FakeLog()), "");
}

TEST_F(ControlAnswerTest, MacAddressIsTwelveHexDigitsOrEmpty) {
  ASSERT_EQ(Answer(Request(1, kCommandMacAddress, {})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kMacAddress);
  EXPECT_TRUE(answer_.text.empty() || answer_.text.size() == 12u) << answer_.text;
  EXPECT_EQ(answer_.text.find_first_not_of("0123456789abcdef"), std::string::npos) << answer_.text;
}

TEST_F(ControlAnswerTest, PassageDirectionRepliesTheConfiguredValue) {
  ASSERT_EQ(Answer(Request(1, kCommandPassageDirection, {})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kPassageDirection);
  // This is the passage_direction that SetUp put in environment_.
  EXPECT_EQ(answer_.values[0], 1u);
}

TEST_F(ControlAnswerTest, DisparityShiftPassesTheSignedStep) {
  // The word 0xFFFFFFFD, read as a signed 32-bit value, is -3, and the reply value 7 comes from
  // the fake.
  ASSERT_EQ(Answer(Request(1, kCommandDisparityShift, {0xFFFFFFFDu})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kDisparityShift);
  ASSERT_EQ(steps_.size(), 1u);
  EXPECT_EQ(steps_[0], -3);
  EXPECT_EQ(answer_.values[0], 7u);
}

TEST_F(ControlAnswerTest, FailedShiftStillRepliesZero) {
  // A failing callback still gets a shift reply, with its value left at 0.
  environment_.shift_disparity = [](std::int32_t, std::uint32_t*) { return RESULT_FAILED; };
  ASSERT_EQ(Answer(Request(1, kCommandDisparityShift, {1})), kControlHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kDisparityShift);
  EXPECT_EQ(answer_.values[0], 0u);
}

TEST_F(ControlAnswerTest, WrongKindUnknownCommandAndShortPayloadGetNoReply) {
  EXPECT_EQ(Answer(Request(2, kCommandVersion, {})), kControlNotHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kNone);
  EXPECT_EQ(Answer(Request(1, 99, {})), kControlNotHandled);
  EXPECT_EQ(answer_.reply, ControlReply::kNone);
  // Setting the time needs two words and the shift needs one. Payloads that are too short are not
  // handled, call no callback and run no command.
  EXPECT_EQ(Answer(Request(1, kCommandSetSystemTime, {5})), kControlNotHandled);
  EXPECT_EQ(Answer(Request(1, kCommandDisparityShift, {})), kControlNotHandled);
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(test_support::ReadWholeFile(FakeLog()), "");
}

}  // namespace

namespace {

// Only the text of each captured line is kept, so lines can be counted and compared as strings.
std::vector<std::string> LoggedTexts() {
  std::vector<std::string> texts;
  for (const auto& line : board::LoggedLines()) texts.push_back(line.text);
  return texts;
}

}  // namespace

// A flood of requests writes a few request lines a second; the next one written counts the rest.
TEST_F(ControlAnswerTest, FloodOfRequestsLogsAFewLinesASecondAndCountsTheRest) {
  constexpr int kFlood = 40;
  // Start from a fresh window with nothing left to count from earlier tests of this process.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // One request in the fresh window writes the count of lines left from earlier tests, and the
  // clear then drops it.
  Answer(Request(1, kCommandPassageDirection, {}));
  board::ClearLoggedLines();
  const auto flood_start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) Answer(Request(1, kCommandPassageDirection, {}));
  // A loaded machine may spread the flood over more windows than the one it would fit in.
  const auto flood_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_start).count();
  const auto flood = LoggedTexts();
  const auto received = std::count(flood.begin(), flood.end(), "ServiceRequest, recv a command request");
  EXPECT_GE(received, 1);
  // The bound allows kLinesPerSecond per window. The extra two cover windows cut at the start and
  // end: a flood inside one second may log at most twice that rate.
  EXPECT_LE(received, (flood_seconds + 2) * static_cast<long>(RequestLineLimit::kLinesPerSecond));

  // A second sleep moves into a new window so the next request is allowed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  board::ClearLoggedLines();
  Answer(Request(1, kCommandPassageDirection, {}));
  const auto after = LoggedTexts();
  ASSERT_EQ(after.size(), 2u);
  // The first line written in the new window counts the rest. If 5 of the 40 were logged, it reads
  // "35 more requests not logged", followed by the request's own line.
  EXPECT_EQ(after[0], "ServiceRequest, " + std::to_string(kFlood - received) + " more requests not logged");
  EXPECT_EQ(after[1], "ServiceRequest, recv a command request");
}
