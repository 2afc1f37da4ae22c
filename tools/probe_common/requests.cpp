// The probe tools' requests.
#include "requests.h"

#include "pelarin/ctrlmsg.h"
#include "pelarin/scdp.h"
#include "pelarin/stip.h"

namespace probe {
namespace {

// Set-time data is three words, namely the echoed number, the Unix seconds and a zero word, as
// SetTimeRequest packs them.
constexpr uint32_t kSetTimeDataBytes = 3 * kCtrlWordBytes;
// Shift data is the single word that carries the signed tenths.
constexpr uint32_t kShiftDataBytes = kCtrlWordBytes;

// Packs a colour-stream control packet into a buffer of the library's control-packet size, then
// trims it to the length the packer reports; empty when packing fails.
Bytes CtrlImagePacket(uint8_t command_type, uint8_t command) {
  const CtrlImageRequest request{command_type, command, 0, kStipImageTypeColor, kStipColorWidth, kStipColorHeight,
                                 kStipColorFps};
  Bytes packet(kStipCtrlPacketBytes);
  uint32_t length = 0;
  if (STIPPackageCtrlImagePacket(&request, packet.data(), static_cast<uint32_t>(packet.size()), &length) != kQeltOk) {
    return {};
  }
  packet.resize(length);
  return packet;
}

}  // namespace

Bytes ControlRequest(const std::vector<uint32_t>& words) {
  Bytes payload(words.size() * kCtrlWordBytes);
  // Each word goes into its own kCtrlWordBytes slot, in order, so three words fill three slots.
  for (size_t i = 0; i < words.size(); ++i) SetUint32(words[i], &payload[i * kCtrlWordBytes]);
  // Sized for the payload plus one packet head and one element head; the packet is then cut to the
  // `length` the packer reports.
  Bytes packet(payload.size() + kPacketHeadBytes + kElementHeadBytes);
  uint32_t length = 0;
  if (SCDPPackageKeyValuePacket(payload.data(), static_cast<uint32_t>(payload.size()), packet.data(),
                                static_cast<uint32_t>(packet.size()), &length) != kQeltOk) {
    return {};
  }
  packet.resize(length);
  return packet;
}

Bytes VersionRequest() { return ControlRequest({kCtrlRequest, kCmdGetVersion, 0}); }

Bytes ShiftRequest(int32_t tenths) {
  // The signed tenths travel as their uint32 bit pattern, so -5 is sent as 0xFFFFFFFB.
  return ControlRequest({kCtrlRequest, kCmdAdjustZuqDisparityShift, kShiftDataBytes, static_cast<uint32_t>(tenths)});
}

Bytes SetTimeRequest(uint32_t number, uint32_t unix_seconds) {
  return ControlRequest({kCtrlRequest, kCmdSetSystemTime, kSetTimeDataBytes, number, unix_seconds, 0});
}

Bytes StreamRequest(uint8_t command) { return CtrlImagePacket(kStipRequest, command); }

Bytes StreamAck() { return CtrlImagePacket(kStipAck, kStipStart); }

}  // namespace probe
