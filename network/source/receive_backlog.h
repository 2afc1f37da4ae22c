// Whole packets that a server's receive step left in its clients' buffers for the next pass.
#pragma once

#include <chrono>
#include <cstdint>

namespace pelarin {

// The protocol work one pass hands on, over all its connections: whole packets are handed on until
// this much time has gone (one at least), so that bursts of joined requests on many connections
// leave the server's thread to accept, upkeep and discovery every pass, and its passes (which the
// service's heartbeat counts) go on.
constexpr std::chrono::milliseconds kPassWorkBudget{5};

// True when the last receive step of `server_type` left whole packets in a client's buffer (the
// pass had used its budget): the next pass serves them without waiting for the sockets, and the
// thread takes no pause before it.
bool ServerBacklogWaiting(uint32_t server_type);

// True when the next pass of `server_type` is owed at once: packets wait (ServerBacklogWaiting), or
// newcomers wait in the listen queue for a pass to hear the connections the last one accepted. The
// thread then neither waits for readiness nor pauses (the control thread's discovery answer too).
bool ServerPassOwed(uint32_t server_type);

}  // namespace pelarin
