// A real-time run of the simulated cameras at 20 frames per second for 17 seconds, checked for what
// holds however loaded the machine is: every pair handed out holds both cameras' frames of one
// tick, in order, and every frame a camera delivered is accounted for by the pairing rules. How
// many pairs a second come out depends on the machine's load: `video_device_bench --capture`
// prints that figure.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "board/sim_camera.h"
#include "cam.h"
#include "cam_hal.h"
#include "capture_test_support.h"

namespace {

constexpr int kFrameRate = 20;
constexpr auto kRunTime = std::chrono::seconds(17);  // past each camera's 300th frame on an idle machine
constexpr uint64_t kRateLineEvery = 300;             // frames between two frame-rate lines of a camera
constexpr auto kConsumerPause = std::chrono::microseconds(1000);

TEST(RealtimeCaptureTest, EveryFramePairedOrAccountedForAtTwentyFramesPerSecond) {
  capture_test::MakeBoardRoot();
  simcam::Settings settings;
  settings.frame_rate = kFrameRate;
  simcam::Configure(settings);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(cam_init(), 0);
  ASSERT_EQ(cam_start(), 0);
  size_t pairs = 0;
  size_t pairs_of_two_ticks = 0;
  size_t pairs_out_of_order = 0;
  uint64_t last_tick = 0;
  const auto end = std::chrono::steady_clock::now() + kRunTime;
  while (std::chrono::steady_clock::now() < end) {
    cam_frame_t left{}, right{};
    if (!cam_dqbuf(&left, &right)) {
      std::this_thread::sleep_for(kConsumerPause);
      continue;
    }
    // The simulated cameras number their frames by the tick of their shared clock.
    if (left.hal_value0 != right.hal_value0 || left.stamp != right.stamp) ++pairs_of_two_ticks;
    if (pairs > 0 && left.hal_value0 <= last_tick) ++pairs_out_of_order;
    last_tick = left.hal_value0;
    ++pairs;
  }
  // With the cameras stopped, what they delivered and what still waits in a write slot stay put.
  cam_hal_stop_preview();
  const std::array<uint64_t, 2> delivered = {simcam::FramesDelivered(0), simcam::FramesDelivered(1)};
  const std::array<int, 2> waiting = {s_write_left->filled, s_write_right->filled};
  cam_stop();
  const auto lines = capture_test::Lines(::testing::internal::GetCapturedStdout());
  const size_t mismatched = capture_test::CountContaining(lines, "time not match");
  const std::array<size_t, 2> lost = {capture_test::CountContaining(lines, "cam0 frame("),
                                      capture_test::CountContaining(lines, "cam1 frame(")};
  const std::array<size_t, 2> rate_lines = {capture_test::CountContaining(lines, "left frame rate, index="),
                                            capture_test::CountContaining(lines, "right frame rate, index=")};
  std::printf("pairs=%zu mismatched=%zu in %lld s; delivered left=%llu right=%llu, lost left=%zu right=%zu\n", pairs,
              mismatched, static_cast<long long>(kRunTime.count()), static_cast<unsigned long long>(delivered[0]),
              static_cast<unsigned long long>(delivered[1]), lost[0], lost[1]);

  EXPECT_GT(pairs, 0u);
  EXPECT_EQ(pairs_of_two_ticks, 0u);
  EXPECT_EQ(pairs_out_of_order, 0u);
  for (int camera = 0; camera < 2; ++camera) {
    // Each frame went out in a pair (matched or dropped as mismatched), was overwritten by the
    // camera's next one with a "lost" line, or still waits: nothing disappears otherwise.
    EXPECT_EQ(delivered[camera], pairs + mismatched + lost[camera] + static_cast<size_t>(waiting[camera]))
        << "camera " << camera;
    EXPECT_EQ(rate_lines[camera], delivered[camera] / kRateLineEvery) << "camera " << camera;
  }
}

}  // namespace
