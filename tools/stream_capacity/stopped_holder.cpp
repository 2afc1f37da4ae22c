// stopped_holder: stream clients of one image port that each ask for the stream, receive whole
// images of both types, stop the stream and then stay connected without a word: the stopped
// clients whose memory tools/stream_capacity/run.sh measures.
//   stopped_holder ADDRESS PORT COUNT SECONDS [AT_ONCE]
// COUNT connections, AT_ONCE (default 4, below the port's cap) of them streaming at a time. A
// client sends its stop once it has a whole colour and a whole disparity image, then reads what
// was on its way until the port has been quiet for a while: that tail must end on a packet
// boundary. Prints one line once all are held, holds them SECONDS (or until killed); the exit
// status is 0 when every connection was held and had both images before its stop.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "pelarin/encoder.h"
#include "pelarin/packet.h"
#include "pelarin/stip.h"
#include "raw_peer.h"
#include "tool_usage.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kElementOffset = kPacketHeadBytes;
constexpr uint32_t kValueOffset = kPacketHeadBytes + kElementHeadBytes;
constexpr uint32_t kImageTypeOffset = kValueOffset;        // ImagePara value bytes 0-3
constexpr uint32_t kDataSizeOffset = kValueOffset + 12;    // ImagePara value bytes 12-15
constexpr int kImagesWaitMillis = 10000;                   // for the first images after a start
constexpr int kQuietMillis = 300;                          // the stream's tail after a stop has ended
constexpr int kReadWaitMillis = 50;
constexpr size_t kReadChunk = 1 << 16;
constexpr rlim_t kWantedDescriptors = 8192;
constexpr int kDefaultAtOnce = 4;
constexpr char kUsage[] = "usage: stopped_holder ADDRESS PORT COUNT SECONDS [AT_ONCE]   (AT_ONCE 4 by default)\n";

uint32_t Word(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

void PutWord(Bytes* out, uint32_t w) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(w >> shift));
}

// A stream request: start (1) or stop (2) of the colour stream, 640 x 480 at 20 fps.
Bytes StreamRequest(uint8_t command) {
  Bytes p(kDefaultPacketHead, kDefaultPacketHead + kPacketHeadBytes);
  Bytes value = {kStipRequest, command, 0, static_cast<uint8_t>(kStipColorFps)};
  PutWord(&value, kStipImageTypeColor);
  for (uint32_t size : {kStipColorWidth, kStipColorHeight}) {
    value.push_back(static_cast<uint8_t>(size >> 8));
    value.push_back(static_cast<uint8_t>(size));
  }
  p.push_back(kElementCtrlImage);
  PutWord(&p, static_cast<uint32_t>(value.size()));
  p.insert(p.end(), value.begin(), value.end());
  return p;
}

// The packets of one connection's byte stream, cut off the front as they complete.
struct StreamCut {
  Bytes pending;
  uint64_t colour = 0;
  uint64_t disparity = 0;
  bool broken = false;  // bytes that do not open a packet

  void Take(const uint8_t* data, size_t n) {
    pending.insert(pending.end(), data, data + n);
    size_t at = 0;
    while (!broken && pending.size() - at >= kValueOffset) {
      if (!std::equal(kDefaultPacketHead, kDefaultPacketHead + kPacketHeadBytes, pending.begin() + static_cast<long>(at))) {
        broken = true;
        break;
      }
      const uint8_t type = pending[at + kElementOffset];
      uint64_t size = kValueOffset + uint64_t{Word(&pending[at + kElementOffset + 1])};
      if (type == kElementImagePara) {
        if (pending.size() - at < kDataSizeOffset + 4) break;
        size += Word(&pending[at + kDataSizeOffset]);
      }
      if (pending.size() - at < size) break;
      if (type == kElementImagePara) {
        const uint32_t image_type = Word(&pending[at + kImageTypeOffset]);
        colour += image_type == kStipImageTypeColor ? 1 : 0;
        disparity += image_type == kStipImageTypeDisparity ? 1 : 0;
      }
      at += size;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
  }
};

// Reads what comes within `millis`: > 0 bytes taken, 0 the connection ended, -1 nothing came.
ssize_t ReadInto(int fd, StreamCut* cut, int millis) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, millis) <= 0) return -1;
  uint8_t chunk[kReadChunk];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return 0;
  cut->Take(chunk, static_cast<size_t>(n));
  return n;
}

enum class Outcome { kRefused, kNoImages, kBrokenTail, kStopped };

// Start, both images whole, stop, the tail read to a quiet end. The connection stays open.
Outcome StartImagesStop(int fd, uint64_t* images) {
  StreamCut cut;
  if (!probe::SendAll(fd, StreamRequest(kStipStart))) return Outcome::kRefused;
  const auto asked = Clock::now();
  while (cut.colour == 0 || cut.disparity == 0) {
    if (Clock::now() - asked > std::chrono::milliseconds(kImagesWaitMillis)) return Outcome::kNoImages;
    if (ReadInto(fd, &cut, kReadWaitMillis) == 0 || cut.broken) return Outcome::kRefused;
  }
  if (!probe::SendAll(fd, StreamRequest(kStipStop))) return Outcome::kRefused;
  auto last_bytes = Clock::now();
  while (Clock::now() - last_bytes < std::chrono::milliseconds(kQuietMillis)) {
    const ssize_t n = ReadInto(fd, &cut, kReadWaitMillis);
    if (n == 0) return Outcome::kRefused;
    if (n > 0) last_bytes = Clock::now();
  }
  *images = cut.colour + cut.disparity;
  return cut.broken || !cut.pending.empty() ? Outcome::kBrokenTail : Outcome::kStopped;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = tool_usage::CheckArguments(argc, argv, kUsage); status != tool_usage::kGoOn) return status;
  if (argc != 5 && argc != 6) return tool_usage::BadArguments(kUsage);
  const char* address = argv[1];
  const int port = atoi(argv[2]);
  const int count = atoi(argv[3]);
  const int seconds = atoi(argv[4]);
  const int at_once = argc == 6 ? atoi(argv[5]) : kDefaultAtOnce;
  if (count <= 0 || at_once <= 0 || at_once > static_cast<int>(kStipMaxClientsPerPort)) {
    fprintf(stderr, "stopped_holder: COUNT must be positive and AT_ONCE 1 to %u\n", kStipMaxClientsPerPort);
    return 2;
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min(kWantedDescriptors, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);

  const auto start = Clock::now();
  std::atomic<int> next{0};
  std::atomic<uint64_t> images{0};
  std::atomic<int> outcomes[4] = {};
  std::mutex held_lock;
  std::vector<int> held;
  std::vector<std::thread> workers;
  for (int w = 0; w < at_once; ++w) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < count) {
        const int fd = probe::Connect(address, port);
        if (fd < 0) {
          ++outcomes[static_cast<int>(Outcome::kRefused)];
          continue;
        }
        uint64_t taken = 0;
        const Outcome outcome = StartImagesStop(fd, &taken);
        ++outcomes[static_cast<int>(outcome)];
        images += taken;
        if (outcome == Outcome::kRefused) {
          close(fd);
          continue;
        }
        std::lock_guard<std::mutex> guard(held_lock);
        held.push_back(fd);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  const int stopped = outcomes[static_cast<int>(Outcome::kStopped)].load();
  printf("stopped: port %d held=%zu of %d, stopped_after_images=%d, no_images=%d, broken_tail=%d, refused=%d, "
         "images=%llu, in %.1f s\n",
         port, held.size(), count, stopped, outcomes[static_cast<int>(Outcome::kNoImages)].load(),
         outcomes[static_cast<int>(Outcome::kBrokenTail)].load(), outcomes[static_cast<int>(Outcome::kRefused)].load(),
         static_cast<unsigned long long>(images.load()),
         std::chrono::duration<double>(Clock::now() - start).count());
  fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (int fd : held) close(fd);
  return stopped == count ? 0 : 1;
}
