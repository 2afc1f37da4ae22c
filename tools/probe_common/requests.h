// The requests the probe tools send, packed by the library's own packet helpers: control requests
// of big-endian words, and the image stream's start and stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace probe {

using Bytes = std::vector<uint8_t>;

// Bytes of a packet head that make a request begun and not yet complete.
constexpr size_t kRequestOpeningBytes = 5;

// A control request whose payload is `words` (kind, command, data length, data), as one packet;
// empty when it could not be packed.
Bytes ControlRequest(const std::vector<uint32_t>& words);
// Version (command 1), with no data.
Bytes VersionRequest();
// Disparity shift (command 204) by `tenths`.
Bytes ShiftRequest(int32_t tenths);
// Set-time (command 6): its first data word `number` comes back in the reply's first data word,
// the second sets the clock to `unix_seconds`.
Bytes SetTimeRequest(uint32_t number, uint32_t unix_seconds);
// An image stream request of the colour stream at 640 x 480 and 20 fps: start (1) or stop (2).
Bytes StreamRequest(uint8_t command);
// An image client's acknowledgement packet (command type 2) of a start, which the camera reads and
// ignores.
Bytes StreamAck();

}  // namespace probe
