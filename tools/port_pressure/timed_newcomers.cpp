// Newcomers at given times.
#include "timed_newcomers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "single_peer.h"

namespace port_probe {
namespace {

// This converts kTimedWaitSeconds to the milliseconds that AskVersion takes.
constexpr int kMillisPerSecond = 1000;

// Runs one newcomer and blocks until it has been served or its wait is over, then keeps only the
// figures TimedText needs.
TimedNewcomer RunOne(const probe::PeerTarget& target, bool stream, double offset_s) {
  TimedNewcomer newcomer;
  newcomer.offset_s = offset_s;
  if (stream) {
    const StreamWatch watch = WatchStream(target, kTimedWaitSeconds, true);
    newcomer.connected = watch.connected;
    // A stream counts as served only when it got at least one colour image and at least one
    // disparity image.
    newcomer.served = watch.colour > 0 && watch.disparity > 0;
    newcomer.closed = watch.ended;
    newcomer.colour_s = watch.first_colour_s;
    // For a stream, wait_s holds the time of the first disparity image; for a version request it
    // holds the answer time.
    newcomer.wait_s = watch.first_disparity_s;
  } else {
    const VersionAnswer answer = AskVersion(target, 0, kTimedWaitSeconds * kMillisPerSecond);
    newcomer.connected = answer.connected;
    newcomer.served = answer.answered;
    newcomer.closed = answer.closed;
    newcomer.wait_s = answer.answer_s;
  }
  return newcomer;
}

}  // namespace

std::vector<TimedNewcomer> TimedNewcomers(const probe::PeerTarget& target, bool stream,
                                          const std::vector<double>& offsets) {
  // The vector is sized up front, so each thread writes only its own slot and no lock is needed.
  std::vector<TimedNewcomer> newcomers(offsets.size());
  std::vector<std::thread> threads;
  // Every offset is measured from this one start, not from when its thread began.
  const auto start = probe::Clock::now();
  for (size_t i = 0; i < offsets.size(); ++i) {
    // The thread captures target, offsets, newcomers and start by reference, which holds because
    // every thread is joined before the function returns.
    threads.emplace_back([&, i] {
      // An offset is in seconds, so 0.25 means 250 ms after start; an offset that is already past
      // starts its newcomer at once.
      std::this_thread::sleep_until(start + std::chrono::duration_cast<probe::Clock::duration>(
                                                std::chrono::duration<double>(offsets[i])));
      newcomers[i] = RunOne(target, stream, offsets[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return newcomers;
}

std::string TimedText(const probe::PeerTarget& target, bool stream, const std::vector<TimedNewcomer>& newcomers) {
  char part[160];
  snprintf(part, sizeof part, "timed %s from %s to port %d:", stream ? "stream" : "version",
           target.from.empty() ? "any address" : target.from.c_str(), target.port);
  std::string text = part;
  // slowest stays at -1 when no newcomer was served.
  double slowest = -1;
  int unserved = 0;
  for (const TimedNewcomer& n : newcomers) {
    if (!n.connected) {
      snprintf(part, sizeof part, " at %g s not connected;", n.offset_s);
    } else if (!n.served) {
      snprintf(part, sizeof part, " at %g s none within %d s%s;", n.offset_s, kTimedWaitSeconds,
               n.closed ? " (closed by the camera)" : "");
    } else if (stream) {
      snprintf(part, sizeof part, " at %g s colour %.3f s disparity %.3f s;", n.offset_s, n.colour_s, n.wait_s);
    } else {
      snprintf(part, sizeof part, " at %g s answered in %.3f s;", n.offset_s, n.wait_s);
    }
    text += part;
    // Only served newcomers count toward slowest. A version request's colour_s stays at -1, so its
    // answer time decides; a stream with colour 0.4 s and disparity 1.2 s adds 1.2.
    if (n.served) slowest = std::max({slowest, n.wait_s, n.colour_s});
    if (!n.served) ++unserved;
  }
  snprintf(part, sizeof part, " slowest=%.3f s unserved=%d of %zu", slowest, unserved, newcomers.size());
  return text + part;
}

}  // namespace port_probe
