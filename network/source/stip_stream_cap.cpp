// An image port's cap of streaming clients. Every client the port streams to counts, whatever its
// peer has sent. At the cap a start takes a place that is not used, or not fairly held:
// - that of the stream whose peer has taken none of the data waiting for it for
//   kUnusedPlaceMillis (the longest first), so a client that never reads holds a place for seconds,
//   not for the ten of the stall bound, while a client that reads at any pace keeps its place;
// - else that of the newest stream of the address holding the most, when it holds at least two
//   streams more than the start's address, so one host cannot hold every stream of a port.
// Otherwise the start waits for a place (it is held) for at most kStartHoldMillis: each upkeep gives
// the places that came free to the held starts, those of addresses holding fewer streams first,
// then the oldest, and refuses a start held for longer.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "log_limit.h"
#include "stip_internal.h"

namespace pelarin {

namespace {

// A place is unused once its stream's peer has taken none of the data waiting for it this long.
constexpr int64_t kUnusedPlaceMillis = 2000;
// A held start waits this long at most: a place whose peer stopped taking data when the start came
// is unused by then, with an upkeep to spare.
constexpr int64_t kStartHoldMillis = kUnusedPlaceMillis + 500;

ServerSocketTable* TableOf(unsigned type) { return StipImageServerType(type) ? g_stip.tables[type] : nullptr; }

StipClientState* ClientOf(const ClientSlot& slot) { return static_cast<StipClientState*>(slot.protocol_data); }

bool Streams(const ClientSlot& slot) {
  const StipClientState* client = ClientOf(slot);
  return client != nullptr && client->state == kStipStreaming;
}

// The port's streams: how many, per address, and the places a start could take.
struct StreamCount {
  uint32_t streams = 0;
  uint32_t of_address = 0;      // streams of the address asked about
  uint32_t heaviest = 0;        // streams of the address that holds the most
  int heaviest_newest_fd = -1;  // the most recently accepted stream of that address
  int unused_fd = -1;           // the stream unused the longest, kUnusedPlaceMillis at least
  int64_t unused_ms = 0;
};

StreamCount CountStreams(unsigned type, uint32_t address, int64_t now_ms) {
  StreamCount count;
  ServerSocketTable* table = TableOf(type);
  if (table == nullptr) return count;
  std::vector<ClientSlot*> streams;  // in acceptance order
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    if (Streams(table->slots[i])) streams.push_back(&table->slots[i]);
  }
  count.streams = static_cast<uint32_t>(streams.size());
  for (ClientSlot* slot : streams) {
    const auto same = static_cast<uint32_t>(std::count_if(
        streams.begin(), streams.end(), [slot](const ClientSlot* other) { return other->peer_address == slot->peer_address; }));
    if (slot->peer_address == address) count.of_address = same;
    // A peer without an IPv4 address (a local socket) is no host of the network to share with.
    if (slot->peer_address != 0 && same >= count.heaviest) {  // on a tie the later: the newest of its address
      count.heaviest = same;
      count.heaviest_newest_fd = slot->fd;
    }
    const int64_t unused = SocketUntakenMillis(type, slot, ClientOf(*slot)->started_ms, now_ms);
    if (unused >= kUnusedPlaceMillis && unused > count.unused_ms) {
      count.unused_ms = unused;
      count.unused_fd = slot->fd;
    }
  }
  return count;
}

// A held start, as the upkeep orders them.
struct HeldStart {
  int fd;
  uint32_t address;
  uint32_t address_streams;
  int64_t held_ms;
  bool operator<(const HeldStart& other) const {
    return address_streams != other.address_streams ? address_streams < other.address_streams
                                                    : held_ms < other.held_ms;
  }
};

std::vector<HeldStart> HeldStarts(const ServerSocketTable* table) {
  std::unordered_map<uint32_t, uint32_t> streams_of;
  std::vector<HeldStart> held;
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    const ClientSlot& slot = table->slots[i];
    if (Streams(slot)) ++streams_of[slot.peer_address];
    const StipClientState* client = ClientOf(slot);
    if (client != nullptr && client->start_held_ms != 0) held.push_back({slot.fd, slot.peer_address, 0, client->start_held_ms});
  }
  for (HeldStart& start : held) start.address_streams = streams_of[start.address];
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace

bool StipMakeStreamRoom(int server_fd, unsigned type, uint32_t address, int64_t now_ms) {
  if (!StipPortStreamsToItsCap(type)) return true;
  // Streams whose peer closed before a pass saw it are gone already.
  if (SocketRemoveHungUpClients(server_fd, type) > 0 && !StipPortStreamsToItsCap(type)) return true;
  const StreamCount count = CountStreams(type, address, now_ms);
  if (count.streams < kStipMaxClientsPerPort) return true;
  if (count.unused_fd >= 0) {
    QELTM_LOG_LIMITED(1, "[STIP]Port streams to its cap: close the stream whose peer has taken none of its data for "
                         "%lld ms, client socket fd %d, ServerType %d\n",
                      static_cast<long long>(count.unused_ms), count.unused_fd, type);
    SocketResetClient(server_fd, type, count.unused_fd);
    return true;
  }
  if (count.of_address + 1 >= count.heaviest) return false;
  QELTM_LOG_LIMITED(1, "[STIP]Port streams to its cap: close the newest stream, client socket fd %d, of the address "
                       "that holds %u, ServerType %d\n",
                    count.heaviest_newest_fd, count.heaviest, type);
  SocketResetClient(server_fd, type, count.heaviest_newest_fd);
  return true;
}

void StipUpkeepHeldStarts(int server_fd, unsigned type, int64_t now_ms) {
  ServerSocketTable* table = TableOf(type);
  if (table == nullptr) return;
  bool room = true;  // a start that finds none: those after it, of addresses holding as many or more, find none
  for (const HeldStart& start : HeldStarts(table)) {
    ClientSlot* slot = SocketGetClientFDInfo(table, start.fd);
    StipClientState* client = slot == nullptr ? nullptr : ClientOf(*slot);
    if (client == nullptr || client->start_held_ms == 0) continue;  // a place made for another closed it
    room = room && StipMakeStreamRoom(server_fd, type, slot->peer_address, now_ms);
    if (room) {
      StipStartStream(type, client, now_ms);
    } else if (now_ms - client->start_held_ms >= kStartHoldMillis) {
      QELTM_LOG_LIMITED(2, "[Proxy]Reach max connect: server socket fd: %d, client sock fd is %d, ServerType %d\n",
                        server_fd, start.fd, type);
      STIPServerRemoveClient(server_fd, start.fd, type);
    }
  }
}

}  // namespace pelarin
