// One newcomer of the camera's ports.
#include "single_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pelarin/ctrlmsg.h"
#include "pelarin/packet.h"
#include "pelarin/stip.h"
#include "raw_peer.h"
#include "requests.h"

namespace port_probe {
namespace {

using probe::Clock;
using probe::SecondsSince;

constexpr size_t kReadChunk = 1 << 16;
constexpr int kStreamReadMillis = 100;
constexpr uint32_t kElementOffset = kPacketHeadBytes;
constexpr uint32_t kImageTypeOffset = kPacketHeadBytes + kElementHeadBytes;  // ImagePara value byte 0
constexpr uint32_t kDataSizeOffset = kImageTypeOffset + 12;

uint32_t Word(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

const char* From(const probe::PeerTarget& target) { return target.from.empty() ? nullptr : target.from.c_str(); }

// Takes the whole packets off the front of `pending` (acknowledgements and images), counting the
// images by type with the time of the first of each.
void TakeImages(std::vector<uint8_t>* pending, Clock::time_point start, StreamWatch* watch) {
  size_t at = 0;
  while (pending->size() - at >= kImageTypeOffset) {
    const uint8_t* packet = pending->data() + at;
    const uint8_t type = packet[kElementOffset];
    uint64_t size = kImageTypeOffset + uint64_t{Word(packet + kElementOffset + 1)};
    if (type == kElementImagePara) {
      if (pending->size() - at < kDataSizeOffset + 4) break;
      size += Word(packet + kDataSizeOffset);
    }
    if (pending->size() - at < size) break;
    if (type == kElementImagePara) {
      const uint32_t image_type = Word(packet + kImageTypeOffset);
      if (image_type == kStipImageTypeColor && watch->colour++ == 0) watch->first_colour_s = SecondsSince(start);
      if (image_type == kStipImageTypeDisparity && watch->disparity++ == 0) {
        watch->first_disparity_s = SecondsSince(start);
      }
    }
    at += size;
  }
  pending->erase(pending->begin(), pending->begin() + static_cast<long>(at));
}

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

StreamWatch WatchStream(const probe::PeerTarget& target, double seconds, bool until_both) {
  StreamWatch watch;
  const auto start = Clock::now();
  const int fd = probe::Connect(target.address.c_str(), target.port, 0, From(target));
  if (fd < 0) return watch;
  watch.connected = true;
  if (!probe::SendAll(fd, probe::StreamRequest(kStipStart))) watch.ended = true;
  std::vector<uint8_t> pending;
  uint8_t chunk[kReadChunk];
  while (!watch.ended && SecondsSince(start) < seconds && !(until_both && watch.colour > 0 && watch.disparity > 0)) {
    const long n = probe::ReadSome(fd, chunk, sizeof chunk, kStreamReadMillis);
    if (n == 0) watch.ended = true;
    if (n <= 0) continue;
    pending.insert(pending.end(), chunk, chunk + n);
    TakeImages(&pending, start, &watch);
  }
  watch.seconds = SecondsSince(start);
  close(fd);
  return watch;
}

}  // namespace port_probe
