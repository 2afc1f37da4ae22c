// Images cut from an image port's stream, and the receiving clients per second.
#include "stream_images.h"

#include <chrono>

#include "pelarin/packet.h"
#include "pelarin/stip.h"

namespace port_probe {
namespace {

constexpr uint32_t kElementOffset = kPacketHeadBytes;
constexpr uint32_t kImageTypeOffset = kPacketHeadBytes + kElementHeadBytes;  // ImagePara value byte 0
constexpr uint32_t kDataSizeOffset = kImageTypeOffset + 12;

uint32_t Word(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

}  // namespace

void ImageCutter::Add(const uint8_t* bytes, size_t length, const ImageHandler& on_image) {
  pending_.insert(pending_.end(), bytes, bytes + length);
  size_t at = 0;
  while (pending_.size() - at >= kImageTypeOffset) {
    const uint8_t* packet = pending_.data() + at;
    const uint8_t type = packet[kElementOffset];
    uint64_t size = kImageTypeOffset + uint64_t{Word(packet + kElementOffset + 1)};
    if (type == kElementImagePara) {  // the image's bytes follow its element
      if (pending_.size() - at < kDataSizeOffset + 4) break;
      size += Word(packet + kDataSizeOffset);
    }
    if (pending_.size() - at < size) break;
    if (type == kElementImagePara && on_image) on_image(Word(packet + kImageTypeOffset));
    at += size;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
}

void WindowTally::Note(size_t connection, probe::Clock::time_point when) {
  if (when < start_) return;
  const long window = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(when - start_).count());
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [last, first_time] = last_window_.try_emplace(connection, window);
  if (!first_time && last->second == window) return;
  last->second = window;
  if (counts_.size() <= static_cast<size_t>(window)) counts_.resize(static_cast<size_t>(window) + 1);
  ++counts_[static_cast<size_t>(window)];
}

size_t WindowTally::Most(long* window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t most = 0;
  *window = -1;
  for (size_t w = 0; w < counts_.size(); ++w) {
    if (counts_[w] > most) {
      most = counts_[w];
      *window = static_cast<long>(w);
    }
  }
  return most;
}

}  // namespace port_probe
