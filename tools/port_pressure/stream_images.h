// Images cut from an image port's byte stream, and the clients that received colour images in
// each second: what the figures of streams held by many connections are counted from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "peer_crowd.h"

namespace port_probe {

// Takes whole packets off the front of one connection's stream, however TCP split them: the
// acknowledgements are skipped, and each image's type is handed on.
class ImageCutter {
 public:
  using ImageHandler = std::function<void(uint32_t image_type)>;
  void Add(const uint8_t* bytes, size_t length, const ImageHandler& on_image);

 private:
  std::vector<uint8_t> pending_;
};

// Per second from `start` (window w is [start + w s, start + w + 1 s)), how many connections
// received at least one colour image in it. Safe to note from several threads.
class WindowTally {
 public:
  explicit WindowTally(probe::Clock::time_point start) : start_(start) {}
  // Connection `connection` (any number that names it) received a colour image at `when`.
  void Note(size_t connection, probe::Clock::time_point when);
  // The most connections in one window, and that window (the first of the most; -1 when none).
  size_t Most(long* window) const;

 private:
  mutable std::mutex mutex_;
  probe::Clock::time_point start_;
  std::unordered_map<size_t, long> last_window_;  // per connection, the window it was counted in last
  std::vector<size_t> counts_;                     // per window
};

}  // namespace port_probe
