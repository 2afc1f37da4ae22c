// A raw TCP peer of the camera's ports, for the probe tools: connect (from a chosen local address
// where asked) and send whole buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace probe {

// A blocking connection to ADDRESS:PORT (receive buffer of `receive_buffer` bytes where above 0),
// from the local address `from` where it is not null (bound before connecting), or -1.
int Connect(const char* address, int port, int receive_buffer = 0, const char* from = nullptr);
// The same connection begun without waiting: a non-blocking socket whose connect is under way (or
// done), or -1 when the socket, the bind or the connect failed at once.
int ConnectStart(const char* address, int port, const char* from = nullptr);
// Sends every byte; false when the connection failed first.
bool SendAll(int fd, const std::vector<uint8_t>& bytes);
// Waits up to `millis` for bytes or the end of the stream: > 0 bytes read, 0 ended (or failed),
// -1 nothing came.
long ReadSome(int fd, uint8_t* buffer, size_t size, int millis);
// Raises the soft descriptor limit towards the hard one (up to 8,192), so that one probe holds
// thousands of connections.
void RaiseDescriptorLimit();

}  // namespace probe
