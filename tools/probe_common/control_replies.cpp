// Control replies cut from a byte stream.
#include "control_replies.h"

#include <cstring>

#include "pelarin/packet.h"

namespace probe {
namespace {

constexpr size_t kWordBytes = 4;
// These are the bytes in front of a reply's payload: the packet head, the element key byte and the
// payload length word.
constexpr size_t kPacketOverhead = kPacketHeadBytes + kElementHeadBytes;
// Bytes kept consumed in front of the pending ones before they are moved down.
constexpr size_t kCompactAfter = 1 << 16;

uint32_t BigEndianWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void ReplyCutter::Add(const uint8_t* bytes, size_t length) {
  // Consumed bytes are removed only here, and only after 64 KiB of them have built up, so Next
  // just advances at_ and rarely moves memory.
  if (at_ >= kCompactAfter) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at_));
    at_ = 0;
  }
  pending_.insert(pending_.end(), bytes, bytes + length);
}

bool ReplyCutter::Next(ControlReply* reply) {
  // Nothing is read until a full head is here, since the length word is part of it.
  if (broken_ || pending_.size() - at_ < kPacketOverhead) return false;
  const uint8_t* packet = &pending_[at_];
  if (memcmp(packet, kDefaultPacketHead, kPacketHeadBytes) != 0 || packet[kPacketHeadBytes] != kElementKeyValueACK) {
    broken_ = true;
    return false;
  }
  // The big-endian payload length comes right after the element key byte.
  const uint64_t value = BigEndianWord(packet + kPacketHeadBytes + 1);
  // A reply whose payload has not fully arrived is left pending, with at_ unchanged, until later
  // Adds complete it.
  if (pending_.size() - at_ - kPacketOverhead < value) return false;
  const uint8_t* payload = packet + kPacketOverhead;
  // Words are taken from whole 4-byte groups only, yet at_ skips the full payload length.
  reply->words.resize(static_cast<size_t>(value) / kWordBytes);
  for (size_t i = 0; i < reply->words.size(); ++i) reply->words[i] = BigEndianWord(payload + i * kWordBytes);
  at_ += kPacketOverhead + static_cast<size_t>(value);
  return true;
}

}  // namespace probe
