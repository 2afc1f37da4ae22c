// The paired capture alone on the simulated cameras' 20 fps clock: pairs taken as the capture
// thread takes them (a consumer that looks every millisecond), each camera's frames, and what the
// pairing rules dropped. The capture module's own lines are left out of the figures' output.
#include "capture_rate.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "board/sim_camera.h"
#include "cam.h"
#include "cam_hal.h"
#include "test_support/sim_device.h"

namespace {

constexpr int kCameraFrameRate = 20;
constexpr auto kConsumerPause = std::chrono::microseconds(1000);

// Standard output pointed at /dev/null while it lives, so the capture's per-frame lines (a lost
// frame, a mismatched pair) do not bury the figures.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

struct CaptureCounts {
  uint64_t pairs = 0;
  uint64_t mismatched = 0;
  std::array<uint64_t, 2> delivered{};
  std::array<int, 2> waiting{};
  double seconds = 0.0;
};

bool RunCapture(int seconds, CaptureCounts* counts) {
  QuietStandardOutput quiet;
  if (cam_init() != 0 || cam_start() != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    cam_frame_t left{}, right{};
    if (cam_dqbuf(&left, &right)) {
      ++counts->pairs;
      continue;
    }
    // A mismatched pair is taken all the same: its records are filled; otherwise they are untouched.
    if (left.y_plane != nullptr) ++counts->mismatched;
    std::this_thread::sleep_for(kConsumerPause);
  }
  cam_hal_stop_preview();
  counts->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  counts->delivered = {simcam::FramesDelivered(0), simcam::FramesDelivered(1)};
  counts->waiting = {s_write_left->filled, s_write_right->filled};
  cam_stop();
  return true;
}

}  // namespace

bool PrintCaptureRate(int seconds) {
  SimDeviceRoot root;
  if (!root.ok()) {
    std::fprintf(stderr, "video_device_bench: cannot lay out the board root\n");
    return false;
  }
  simcam::Settings camera;
  camera.frame_rate = kCameraFrameRate;
  camera.statistics = false;
  simcam::Configure(camera);
  CaptureCounts counts;
  if (!RunCapture(seconds, &counts)) {
    std::fprintf(stderr, "video_device_bench: the cameras did not start\n");
    return false;
  }
  std::printf("paired capture alone, camera at %d fps, %.1f s\n", kCameraFrameRate, counts.seconds);
  std::printf("  pairs per second           %8.2f\n", counts.pairs / counts.seconds);
  const char* names[] = {"left", "right"};
  for (int camera = 0; camera < 2; ++camera) {
    // Every frame a camera delivered was taken in a pair, dropped with a mismatched one, still
    // waits, or was lost (overwritten by the camera's next frame before the consumer took it).
    const uint64_t accounted = counts.pairs + counts.mismatched + static_cast<uint64_t>(counts.waiting[camera]);
    const uint64_t lost = counts.delivered[camera] > accounted ? counts.delivered[camera] - accounted : 0;
    std::printf("  %-5s camera frames/second %8.2f  (%llu frames, %llu lost)\n", names[camera],
                counts.delivered[camera] / counts.seconds, static_cast<unsigned long long>(counts.delivered[camera]),
                static_cast<unsigned long long>(lost));
  }
  std::printf("  pairs mismatched           %8llu\n", static_cast<unsigned long long>(counts.mismatched));
  return true;
}
