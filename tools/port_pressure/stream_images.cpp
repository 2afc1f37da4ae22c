// Images cut from an image port's stream, and the receiving clients per frame.
#include "stream_images.h"

#include "pelarin/packet.h"
#include "pelarin/stip.h"

namespace port_probe {
namespace {

constexpr uint32_t kElementOffset = kPacketHeadBytes;
constexpr uint32_t kImageTypeOffset = kPacketHeadBytes + kElementHeadBytes;  // ImagePara value byte 0
constexpr uint32_t kFrameIndexOffset = kImageTypeOffset + 4;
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
    if (type == kElementImagePara && on_image) on_image(Word(packet + kImageTypeOffset), Word(packet + kFrameIndexOffset));
    at += size;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
}

void FrameTally::Note(uint32_t frame_index) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++receivers_[frame_index];
}

size_t FrameTally::Most(uint32_t* frame_index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t most = 0;
  *frame_index = 0;
  for (const auto& [frame, receivers] : receivers_) {
    if (receivers > most || (receivers == most && most > 0 && frame < *frame_index)) {
      most = receivers;
      *frame_index = frame;
    }
  }
  return most;
}

}  // namespace port_probe
