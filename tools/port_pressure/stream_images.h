// Images cut from an image port's byte stream, and the clients that received each colour frame:
// what the figures of streams held by many connections are counted from.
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
// acknowledgements are skipped, and each image's type and frame index are handed on.
class ImageCutter {
 public:
  using ImageHandler = std::function<void(uint32_t image_type, uint32_t frame_index)>;
  void Add(const uint8_t* bytes, size_t length, const ImageHandler& on_image);

 private:
  std::vector<uint8_t> pending_;
};

// Per colour frame, how many connections received it: the clients the port streamed to when the
// camera wrote that frame, whenever each got it (a closed connection may still read what was sent
// before). Safe to note from several threads.
class FrameTally {
 public:
  // A connection received the colour image of frame `frame_index` (once per connection and frame).
  void Note(uint32_t frame_index);
  // The most connections that received one frame, and that frame (the first of the most; 0 when none).
  size_t Most(uint32_t* frame_index) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, size_t> receivers_;  // per frame index
};

}  // namespace port_probe
