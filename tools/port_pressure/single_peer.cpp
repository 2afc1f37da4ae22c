// One newcomer of the camera's ports.
#include "single_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pelarin/ctrlmsg.h"
#include "pelarin/stip.h"
#include "raw_peer.h"
#include "requests.h"
#include "stream_images.h"

namespace port_probe {
namespace {

using probe::Clock;
using probe::SecondsSince;

constexpr size_t kReadChunk = 1 << 16;
constexpr int kStreamReadMillis = 100;

const char* From(const probe::PeerTarget& target) { return target.from.empty() ? nullptr : target.from.c_str(); }

}  // namespace

bool AwaitReply(int fd, int millis, probe::ReplyCutter* cutter, probe::ControlReply* reply, bool* closed) {
  *closed = false;
  const auto until = Clock::now() + std::chrono::milliseconds(millis);
  uint8_t chunk[kReadChunk];
  while (!cutter->Next(reply)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || cutter->broken()) return false;
    const long n = probe::ReadSome(fd, chunk, sizeof chunk, static_cast<int>(left));
    if (n == 0) {
      *closed = true;
      return false;
    }
    if (n > 0) cutter->Add(chunk, static_cast<size_t>(n));
  }
  return true;
}

VersionAnswer AskVersion(const probe::PeerTarget& target, int delay_seconds, int wait_millis) {
  VersionAnswer answer;
  const auto connecting = Clock::now();
  const int fd = probe::Connect(target.address.c_str(), target.port, 0, From(target));
  if (fd < 0) return answer;
  answer.connected = true;
  std::this_thread::sleep_for(std::chrono::seconds(delay_seconds));
  const auto asked = Clock::now();
  probe::ReplyCutter cutter;
  probe::ControlReply reply;
  if (probe::SendAll(fd, probe::VersionRequest())) {
    answer.answered = AwaitReply(fd, wait_millis, &cutter, &reply, &answer.closed) && reply.Command() == kCmdGetVersion;
  } else {
    answer.closed = true;
  }
  answer.answer_s = SecondsSince(asked);
  answer.since_connect_s = SecondsSince(connecting);
  close(fd);
  return answer;
}

StreamWatch WatchStream(const probe::PeerTarget& target, double seconds, bool until_both,
                        const std::function<void(uint32_t frame_index)>& on_colour) {
  StreamWatch watch;
  const auto start = Clock::now();
  const int fd = probe::Connect(target.address.c_str(), target.port, 0, From(target));
  if (fd < 0) return watch;
  watch.connected = true;
  if (!probe::SendAll(fd, probe::StreamRequest(kStipStart))) watch.ended = true;
  ImageCutter cutter;
  const auto on_image = [&](uint32_t image_type, uint32_t frame_index) {
    if (image_type == kStipImageTypeColor) {
      if (watch.colour++ == 0) watch.first_colour_s = SecondsSince(start);
      if (on_colour) on_colour(frame_index);
    }
    if (image_type == kStipImageTypeDisparity && watch.disparity++ == 0) watch.first_disparity_s = SecondsSince(start);
  };
  uint8_t chunk[kReadChunk];
  while (!watch.ended && SecondsSince(start) < seconds && !(until_both && watch.colour > 0 && watch.disparity > 0)) {
    const long n = probe::ReadSome(fd, chunk, sizeof chunk, kStreamReadMillis);
    if (n == 0) watch.ended = true;
    if (n <= 0) continue;
    cutter.Add(chunk, static_cast<size_t>(n), on_image);
  }
  watch.seconds = SecondsSince(start);
  close(fd);
  return watch;
}

}  // namespace port_probe
