// An image port's cap of streaming clients, shared fairly between peer addresses: while the port
// streams to its cap, a start from an address that holds at least two streams fewer than the
// address holding the most takes the place of that address's newest stream, so one host cannot
// hold every stream of a port.
#include <algorithm>
#include <vector>

#include "log_limit.h"
#include "stip_internal.h"

namespace pelarin {

namespace {

// The port's live streaming clients (those whose peer has not hung up), counted per address.
struct StreamCount {
  uint32_t live = 0;
  uint32_t of_address = 0;     // streams of the address asked about
  uint32_t heaviest = 0;       // streams of the address that holds the most
  int heaviest_newest_fd = -1;  // the most recently accepted stream of that address
};

StreamCount CountStreams(unsigned type, uint32_t address) {
  StreamCount count;
  const ServerSocketTable* table = StipImageServerType(type) ? g_stip.tables[type] : nullptr;
  if (table == nullptr) return count;
  std::vector<const ClientSlot*> live;  // in acceptance order
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    const ClientSlot& slot = table->slots[i];
    const StipClientState* client = static_cast<const StipClientState*>(slot.protocol_data);
    if (client != nullptr && client->state == kStipStreaming && !SocketPeerHungUp(slot.fd)) live.push_back(&slot);
  }
  count.live = static_cast<uint32_t>(live.size());
  for (const ClientSlot* slot : live) {
    const auto same = static_cast<uint32_t>(std::count_if(
        live.begin(), live.end(), [slot](const ClientSlot* other) { return other->peer_address == slot->peer_address; }));
    if (slot->peer_address == address) count.of_address = same;
    // A peer without an IPv4 address (a local socket) is no host of the network to share with.
    if (slot->peer_address != 0 && same >= count.heaviest) {  // on a tie the later: the newest of its address
      count.heaviest = same;
      count.heaviest_newest_fd = slot->fd;
    }
  }
  return count;
}

bool TakesAPlace(const StreamCount& count) { return count.of_address + 1 < count.heaviest; }

}  // namespace

bool StipNewcomerMayStream(unsigned type, uint32_t address) {
  // Clients that hung up still count here: the accept removes them and asks again.
  return !StipPortStreamsToItsCap(type) || TakesAPlace(CountStreams(type, address));
}

bool StipMakeStreamRoom(int server_fd, unsigned type, uint32_t address) {
  if (!StipPortStreamsToItsCap(type)) return true;
  const StreamCount count = CountStreams(type, address);
  if (count.live < kStipMaxClientsPerPort) return true;
  if (!TakesAPlace(count)) return false;
  QELTM_LOG_LIMITED(1, "[STIP]Port streams to its cap: close the newest stream, client socket fd %d, of the address "
                       "that holds %u, ServerType %d\n",
                    count.heaviest_newest_fd, count.heaviest, type);
  SocketResetClient(server_fd, type, count.heaviest_newest_fd);
  return true;
}

}  // namespace pelarin
