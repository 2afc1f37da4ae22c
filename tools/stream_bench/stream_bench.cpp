// Image stream benchmark: colour and disparity images at the capture rate to two loopback clients;
// prints the encoder's time per frame, bytes per second per client, images lost, the time the
// capture side's image write took and the longest it waited for a ring lock.
//   stream_bench [SECONDS]   (default 30)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pelarin/proxy.h"
#include "pelarin/stip.h"
#include "tool_usage.h"

namespace {

using Clock = std::chrono::steady_clock;

// A colour frame takes 3/2 bytes per pixel, which is the layout Pattern builds.
constexpr uint32_t kColorWidth = 640, kColorHeight = 480;
constexpr uint32_t kDisparityWidth = 240, kDisparityHeight = 320;
// Two bytes per pixel: 240 * 320 * 2 = 153600 bytes per disparity image.
constexpr uint32_t kDisparityBytes = kDisparityWidth * kDisparityHeight * 2;
constexpr uint32_t kFps = 20;
constexpr int kDefaultSeconds = 30;
constexpr int kEncoderSamples = 100;
constexpr char kLoopback[] = "127.0.0.1";
constexpr char kUsage[] = "usage: stream_bench [SECONDS]   (30 by default)\n";

// Atomic, because the receive callback and main both touch these counters.
struct ClientCounters {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint32_t> colour{0};
  std::atomic<uint32_t> disparity{0};
};
// Indexed by the channel numbers main uses, 1 and 2.
ClientCounters g_clients[kStipChannelCount];

// A log sink that drops all library output, so the printed figures are not mixed with it.
int Quiet(const char*, const char*, ...) { return 0; }

// Passes on only the library's tear-down summary of the capture side's ring lock waits.
int PrintLockWaitSummary(const char*, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The text is cut at 255 characters. Only lines naming the ring lock wait pass, and this sink is
  // installed only for STIPUnInit.
  if (strstr(text, "ring lock wait") != nullptr) printf("library: %s", text);
  return 0;
}

int OnImage(const ImagePara* header, const uint8_t*, uint32_t size, void* context, int) {
  ClientCounters& c = *static_cast<ClientCounters*>(context);
  // Counts each image with its packet head added, so bytes per second includes that framing. The
  // header's type picks which image counter grows.
  c.bytes += size + kStipImagePacketHead;
  (header->image_type == kStipImageTypeColor ? c.colour : c.disparity) += 1;
  return 0;
}

std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, uint32_t frame) {
  // A luma plane of a moving XOR pattern and a chroma plane of flat 128. Frame 0, pixel (3, 5)
  // gives 3 ^ 5 = 6.
  std::vector<uint8_t> image(width * height * 3 / 2);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) image[y * width + x] = static_cast<uint8_t>((x + 2 * frame) ^ (y + frame));
  }
  std::fill(image.begin() + width * height, image.end(), 128);
  return image;
}

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Encoder time per colour frame, measured alone on the scene the stream carries.
double EncoderMillisPerFrame() {
  StipEncoder* encoder = nullptr;
  // An init failure returns -1, which main prints as -1.00 ms.
  if (STIPInitEncode(kStipEncoderCoding, kColorWidth, kColorHeight, kFps, kStipColorGop, 0, &encoder) != kQeltOk) {
    return -1;
  }
  std::vector<uint8_t> out(kStipCodecBufferBytes);
  double total = 0;
  for (int i = 0; i < kEncoderSamples; ++i) {
    const auto image = Pattern(kColorWidth, kColorHeight, static_cast<uint32_t>(i));
    // Reset on every sample because the encoder writes the encoded size back through it. Only the
    // time is used, not the result.
    unsigned long length = out.size();
    const auto start = Clock::now();
    STIPMPPEncode(encoder, image.data(), image.size(), out.data(), &length, 0);
    total += MillisSince(start);
  }
  STIPDeinitEncode(&encoder);
  return total / kEncoderSamples;
}

// Sessions are created on port 0 and so get a kernel-chosen port; this reads the port back so the
// client can connect to it.
uint16_t PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = tool_usage::CheckArguments(argc, argv, kUsage); status != tool_usage::kGoOn) return status;
  if (argc > 2) return tool_usage::BadArguments(kUsage);
  // A non-numeric or non-positive argument becomes 1 second, so the loop below always runs at
  // least once.
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultSeconds;
  // Silenced before the encoder measurement and the stream set-up.
  SocketRegisterLogImageFunc(Quiet);
  printf("encoder: %.2f ms per 640x480 colour frame (alone, %d frames)\n", EncoderMillisPerFrame(), kEncoderSamples);

  if (STIPInit(kStipServerMode, 0.0) != kQeltOk || STIPInit(kStipClientMode, 0.0) != kQeltOk) {
    fprintf(stderr, "image stream set-up failed\n");
    return 1;
  }
  // Paired by index: the NORB server feeds channel 1 and the YRD server feeds channel 2.
  const unsigned types[2] = {kServerNorbImage, kServerYrdImage};
  const int channels[2] = {1, 2};
  for (int k = 0; k < 2; ++k) {
    if (STIPServerCreateSession(kLoopback, 0, types[k]) != kQeltOk) return 1;
    const uint16_t port = PortOf(STIPServerGetSocketFD(types[k]));
    // The counting callback and its counters are registered before the client connects to that
    // server.
    STIPRegisterRecvImageFunc(OnImage, channels[k], &g_clients[channels[k]]);
    if (STIPClientConnectSession(kLoopback, port, channels[k]) != kQeltOk) return 1;
  }
  ProxyThreadStart(kProxyNorbImage);
  ProxyThreadStart(kProxyYrdImage);
  for (int channel : channels) {
    STIPProxyStreamChannelStart(channel);
    // Each client asks for the colour stream at 640 x 480 and kFps.
    const CtrlImageRequest start{kStipRequest, kStipStart, 0, kStipImageTypeColor, 640, 480, kFps};
    STIPClientSendCtrlImageMsg(kLoopback, &start, channel);
  }
  usleep(200 * 1000);  // let both servers take the start requests

  std::vector<std::vector<uint8_t>> colour;
  // Twenty frames are built ahead and cycled, so building the pattern stays out of the timed
  // writes.
  for (uint32_t i = 0; i < kFps; ++i) colour.push_back(Pattern(kColorWidth, kColorHeight, i));
  const std::vector<uint8_t> disparity(kDisparityBytes, 42);
  double worst_write = 0;
  uint32_t written = 0, refused = 0, over_timeout = 0;
  std::vector<double> waits;
  // 1000000 / 20 = 50000 µs between frames.
  const auto period = std::chrono::microseconds(1000000 / kFps);
  const auto start = Clock::now();
  // An absolute schedule: sleep_until on `next` keeps one slow iteration from shifting the later
  // ones, and a late iteration returns at once to catch up.
  auto next = start;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    // `written` is both the frame number in each header and the count of images written of each
    // type.
    ++written;
    ImagePara c{kStipImageTypeColor, written, kColorWidth, kColorHeight, 0, 0, 0, 0, {0, 0}, 1};
    ImagePara d{kStipImageTypeDisparity, written, kDisparityWidth, kDisparityHeight, 0, 0, 0, 0, {0, 0}, 1};
    for (int k = 0; k < 2; ++k) {
      const auto t = Clock::now();
      // Colour frames rotate through the twenty patterns by written % kFps. Each non-zero return
      // from either ring counts as one refused write.
      refused += k == 0 ? STIPServerWriteImage(&c, colour[written % kFps].data(), static_cast<unsigned>(colour[0].size())) != 0
                        : STIPServerWriteImage(&d, disparity.data(), kDisparityBytes) != 0;
      const double wait = MillisSince(t);
      waits.push_back(wait);
      worst_write = std::max(worst_write, wait);
      // The comparison adds 1 for each write that took longer than kRingLockMillis.
      over_timeout += wait > kRingLockMillis;
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  usleep(500 * 1000);  // the last images in flight
  StopNORBImageProxyProcess();
  StopYRDImageProxyProcess();

  // The colour and disparity counts are the same, because each iteration writes one image of each.
  printf("streamed %u colour and %u disparity images in %.1f s (%u writes refused by a busy lock)\n", written, written,
         elapsed, refused);
  for (int k = 0; k < 2; ++k) {
    const ClientCounters& c = g_clients[channels[k]];
    printf("client %d (%s port): %.0f bytes/s, colour %u received %u lost, disparity %u received %u lost\n", k + 1,
           types[k] == kServerNorbImage ? "NORB" : "YRD", static_cast<double>(c.bytes.load()) / elapsed,
           c.colour.load(), written - c.colour.load(), c.disparity.load(), written - c.disparity.load());
  }
  std::sort(waits.begin(), waits.end());
  // Percentiles are read by index from the sorted waits. With 1200 calls the median is index 600
  // and the 99th percentile is index 1188.
  printf("image write call (both rings, copies included): median %.3f ms, 99th percentile %.3f ms, worst %.3f ms; "
         "%u of %zu calls took over %d ms\n",
         waits[waits.size() / 2], waits[waits.size() * 99 / 100], worst_write, over_timeout, waits.size(),
         kRingLockMillis);
  // Swapped to the summary filter just before STIPUnInit, whose tear-down reports the ring lock
  // waits.
  SocketRegisterLogImageFunc(PrintLockWaitSummary);
  STIPUnInit();
  return 0;
}
