// Upkeep of accepted connections: stalled and vanished clients are closed, a table that holds its
// share of descriptors makes room for a newcomer, and the memory of clients that left goes back to
// the system.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "log_limit.h"
#include "pelarin/socket.h"

namespace {

// The heap is trimmed at most this often while clients leave.
constexpr int64_t kTrimIntervalMillis = 100;

std::atomic<bool> g_memory_freed{false};
std::atomic<int64_t> g_last_trim_ms{0};

// Follows what the peer of a streaming client has acknowledged; true when bytes wait for it in
// the kernel. A socket without that measure (not TCP) keeps the sends' own notes.
bool MeasurePeer(ClientSlot& slot, int64_t now_ms) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(slot.fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < sizeof info) return false;
  slot.peer_measured = 1;
  if (info.tcpi_bytes_acked != slot.bytes_taken) {
    slot.bytes_taken = info.tcpi_bytes_acked;
    slot.last_taken_ms = now_ms;
  }
  int queued = 0;
  return ioctl(slot.fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

// Why a client breaks an upkeep bound at `now_ms`, with the time it has been so; null: it does not.
const char* OverdueReason(uint32_t server_type, ClientSlot& slot, int64_t now_ms, int64_t* for_ms) {
  if (SocketClientStanding(server_type, &slot) == kClientNew && now_ms - slot.accepted_ms > kFirstRequestMillis) {
    *for_ms = now_ms - slot.accepted_ms;
    return "made no request";
  }
  if (slot.partial_since_ms != 0 && now_ms - slot.partial_since_ms > kRequestCompleteMillis) {
    *for_ms = now_ms - slot.partial_since_ms;
    return "left a request incomplete";
  }
  // Its requests wait for the server only, however busy the others keep it: the time is bounded.
  if (slot.ended_ms != 0 && now_ms - slot.ended_ms > kRequestCompleteMillis) {
    *for_ms = now_ms - slot.ended_ms;
    return "ended its side with requests unanswered";
  }
  // A client that stopped its stream is still owed the rest of the packet under way at its stop.
  const int64_t untaken = SocketUntakenMillis(server_type, &slot, slot.last_request_ms, now_ms);
  if (untaken > kSendStallMillis) {
    *for_ms = untaken;
    return "took none of the data waiting for it";
  }
  return nullptr;
}

// How readily a client gives way to a newcomer, first to last:
// 1. A connection that has held a request under way for kRequestUnderWayMillis, its buffer never
//    empty since: a dribbler that always has the next request begun, or a request that stalled.
//    It goes first whatever its address holds, the longest held first, so no number of addresses
//    that each keep one request under way can lock a port.
// 2. The peer address that holds the most of the server's connections, so that one host, however
//    many connections it opens, cannot hold a port: a client with one or two connections never
//    goes while another address holds more. Within one address, the lower tier first and within a
//    tier the older time first. The order is that of LRU-2, a replacement policy that judges a
//    connection by its second-to-last use rather than its last: one that has shown a single use
//    cannot outrank one with a history of uses, however recent that single use, so newcomers that
//    each make one request push out their own kind, never a session that asks every few seconds.
//    A connection whose first request is under way, or whose requests follow each other under way
//    without a quiet moment between, has shown no use yet: it goes before those that have.
// 3. Busy connections within their address's fair part, the longest busy first: whole requests
//    that wait for the server (a burst of joined requests until the server has answered them), or
//    a session's next request under way. Past the fair part they rank as in 2, by their uses.
// A streaming client never gives way. A connection accepted in the running pass has not been heard
// yet: its request may wait unread. It ranks before the connections that have shown a use, so a
// crowd of newcomers from many addresses is heard before a session gives way to it, but it is never
// closed for the next newcomer of the same pass: when it would be first, no one gives way, and the
// newcomers wait in the listen queue until a pass has heard it.
enum GiveWayTier : int {
  kTierUnderWayTooLong = 0,  // rank 1; by the start of its request under way
  kTierNoRequest = 1,        // heard, and never made a request; by its accept
  kTierUnderWay = 2,         // a first request, or requests back to back, under way; by its busy spell
  kTierUnheard = 3,          // not yet polled since its accept; by its accept
  kTierOneUse = 4,           // one use; by its last request
  kTierHistory = 5,          // two uses or more; by the start of its second-to-last use
  kTierBusy = 6,             // rank 3; by the start of its busy spell
  kTierNever = 7,            // streams
};

// What the give-way line says of a tier.
const char* TierName(int tier) {
  switch (tier) {
    case kTierUnderWayTooLong: return "a request under way too long";
    case kTierNoRequest: return "no request";
    case kTierUnderWay: return "requests under way back to back";
    case kTierOneUse: return "one use";
    case kTierUnheard: return "not heard yet";
    case kTierHistory: return "quiet, with a history of uses";
    default: return "busy within its address's fair part";
  }
}

struct GiveWayRank {
  uint32_t address_holds;  // connections of the client's address in the table
  int tier;
  int64_t since_ms;
  bool Before(const GiveWayRank& other) const {
    if (tier == kTierNever || other.tier == kTierNever) return tier < other.tier;
    const bool first = tier == kTierUnderWayTooLong, other_first = other.tier == kTierUnderWayTooLong;
    const bool last = tier == kTierBusy, other_last = other.tier == kTierBusy;
    if (first != other_first) return first;
    if (last != other_last) return other_last;
    if (!first && !last && address_holds != other.address_holds) return address_holds > other.address_holds;
    return tier < other.tier || (tier == other.tier && since_ms < other.since_ms);
  }
};

// Connections per peer address of one table, counted afresh for each choice.
class AddressCounts {
 public:
  void Count(const ServerSocketTable* table) {
    counts_.clear();
    for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) ++counts_[table->slots[i].peer_address];
  }
  uint32_t Of(uint32_t address) const {
    const auto found = counts_.find(address);
    return found == counts_.end() ? 0 : found->second;
  }
  uint32_t Addresses() const { return static_cast<uint32_t>(counts_.size()); }

 private:
  std::unordered_map<uint32_t, uint32_t> counts_;
};

GiveWayRank RankOf(uint32_t server_type, const ClientSlot& slot, int64_t now_ms, uint32_t address_holds,
                   uint32_t fair_part) {
  if (SocketClientStanding(server_type, &slot) == kClientStreaming) return {address_holds, kTierNever, 0};
  if (slot.unheard != 0) return {address_holds, kTierUnheard, slot.accepted_ms};
  // The receive step's reading of the buffer: busy, and whether the peer or the server is awaited.
  const bool busy = slot.busy_since_ms != 0;
  const bool under_way = busy && slot.partial_since_ms != 0;
  if (under_way && now_ms - slot.under_way_since_ms >= kRequestUnderWayMillis) {
    return {address_holds, kTierUnderWayTooLong, slot.under_way_since_ms};
  }
  // A request under way after a quiet moment that followed an answered one: a session's next.
  const bool next_of_a_session = under_way && slot.requests > 0 && slot.busy_since_ms > slot.last_request_ms;
  if ((busy && !under_way) || next_of_a_session) {
    if (address_holds <= fair_part) return {address_holds, kTierBusy, slot.busy_since_ms};
  } else if (under_way) {
    return {address_holds, kTierUnderWay, slot.busy_since_ms};
  }
  if (slot.requests == 0) return {address_holds, busy ? kTierOneUse : kTierNoRequest, slot.accepted_ms};
  if (slot.previous_use_ms == 0) return {address_holds, kTierOneUse, slot.last_request_ms};
  return {address_holds, kTierHistory, slot.previous_use_ms};
}

// The client that gives way first, with its rank; kNoSlot when none may, *newcomer_first telling
// whether that is because a connection accepted in this pass would be first.
uint32_t FirstToGiveWay(uint32_t server_type, const ServerSocketTable* table, int64_t now_ms, GiveWayRank* chosen,
                        bool* newcomer_first) {
  static thread_local AddressCounts counts;  // each server type has its own thread
  counts.Count(table);
  const uint32_t fair_part = SocketFairPart(SocketServerShare(), counts.Addresses());
  uint32_t first = kNoSlot;
  GiveWayRank first_rank{0, kTierNever, 0};
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    const ClientSlot& slot = table->slots[i];
    const GiveWayRank rank = RankOf(server_type, slot, now_ms, counts.Of(slot.peer_address), fair_part);
    if (rank.Before(first_rank)) {
      first = i;
      first_rank = rank;
    }
  }
  *newcomer_first = first_rank.tier == kTierUnheard;
  if (*newcomer_first) return kNoSlot;  // this pass's newcomers are heard first
  *chosen = first_rank;
  return first;
}

}  // namespace

extern "C" {

// A graceful close would keep the client's unsent bytes in the kernel, and the connection open for
// the peer, until they drain.
void SocketResetClient(int server_fd, uint32_t server_type, int fd) {
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ServerRemoveClient(server_fd, fd, server_type);
}

int SocketClientStanding(uint32_t server_type, const ClientSlot* slot) {
  const ServerProtocolOps* ops = ServerProtocolFind(server_type);
  if (ops != nullptr && ops->standing != nullptr) return ops->standing(slot);
  return slot->requests > 0 ? kClientIdle : kClientNew;
}

void SocketNoteSend(ClientSlot* slot, uint32_t taken) {
  if (slot != nullptr && taken > 0 && slot->peer_measured == 0) slot->last_taken_ms = pelarin::SteadyMillis();
}

bool SocketPeerHungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return false;
  char byte = 0;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int SocketRemoveHungUpClients(int server_fd, uint32_t server_type) {
  ServerSocketTable* table = GetServerSocketInfo(server_type);
  if (table == nullptr) return 0;
  int removed = 0;
  uint32_t index = table->first_used;
  while (index != kNoSlot) {
    const uint32_t next = table->slots[index].next;
    const int fd = table->slots[index].fd;
    // A peer that ended its side with requests waiting has them answered first (the receive step).
    if (SocketClientStanding(server_type, &table->slots[index]) == kClientStreaming &&
        table->slots[index].busy_since_ms == 0 && SocketPeerHungUp(fd)) {
      ServerRemoveClient(server_fd, fd, server_type);
      ++removed;
    }
    index = next;
  }
  return removed;
}

int64_t SocketUntakenMillis(uint32_t server_type, ClientSlot* slot, int64_t since_ms, int64_t now_ms) {
  const ServerProtocolOps* ops = ServerProtocolFind(server_type);
  const auto owed = [&] { return ops != nullptr && ops->owed_data != nullptr && ops->owed_data(slot) != 0; };
  if (SocketClientStanding(server_type, slot) != kClientStreaming && !owed()) return 0;
  const bool queued = MeasurePeer(*slot, now_ms);
  if (!queued && !owed()) return 0;
  return now_ms - std::max(slot->last_taken_ms, since_ms);
}

int SocketCloseOverdueClients(int server_fd, uint32_t server_type, int64_t now_ms) {
  ServerSocketTable* table = GetServerSocketInfo(server_type);
  if (table == nullptr) return 0;
  int closed = 0;
  uint32_t index = table->first_used;
  while (index != kNoSlot) {
    ClientSlot& slot = table->slots[index];
    const uint32_t next = slot.next;
    int64_t for_ms = 0;
    const char* reason = OverdueReason(server_type, slot, now_ms, &for_ms);
    if (reason != nullptr) {
      const int fd = slot.fd;
      QELTM_LOG_LIMITED(1, "[Proxy]Close client socket fd %d, ServerType %d: it %s for %lld ms\n", fd, server_type,
                        reason, static_cast<long long>(for_ms));
      SocketResetClient(server_fd, server_type, fd);
      ++closed;
    }
    index = next;
  }
  const ServerProtocolOps* ops = ServerProtocolFind(server_type);
  if (ops != nullptr && ops->upkeep != nullptr) ops->upkeep(server_fd, now_ms);
  return closed;
}

void SocketNoteRequest(ClientSlot* slot, int64_t now_ms) {
  if (slot->requests == 0 || now_ms - slot->use_started_ms >= kSameUseMillis) {
    if (slot->requests > 0) slot->previous_use_ms = slot->use_started_ms;
    slot->use_started_ms = now_ms;
  }
  ++slot->requests;
  slot->last_request_ms = now_ms;
}

int SocketGiveWay(int server_fd, uint32_t server_type, int64_t now_ms, const char* why) {
  ServerSocketTable* table = GetServerSocketInfo(server_type);
  if (table == nullptr) return kNoneGivesWay;
  GiveWayRank rank{};
  bool newcomer_first = false;
  const uint32_t first = FirstToGiveWay(server_type, table, now_ms, &rank, &newcomer_first);
  if (first == kNoSlot) return newcomer_first ? kHearNewcomersFirst : kNoneGivesWay;
  const ClientSlot& slot = table->slots[first];
  const int fd = slot.fd;
  char address[INET_ADDRSTRLEN] = {};
  const in_addr peer{slot.peer_address};
  inet_ntop(AF_INET, &peer, address, sizeof address);
  QELTM_LOG_LIMITED(1,
                    "[Proxy]%s: close the client that gives way first, socket fd %d, ServerType %d: %s, for %lld ms, "
                    "its address %s holds %u\n",
                    why, fd, server_type, TierName(rank.tier), static_cast<long long>(now_ms - rank.since_ms), address,
                    rank.address_holds);
  SocketResetClient(server_fd, server_type, fd);
  return kRoomMade;
}

uint32_t SocketFairPart(uint32_t share, uint32_t addresses) {
  const uint32_t part = share / (addresses + 1);
  return part > 0 ? part : 1;
}

int SocketMakeRoom(int server_fd, uint32_t server_type, int64_t now_ms) {
  ServerSocketTable* table = GetServerSocketInfo(server_type);
  if (table == nullptr) return kNoneGivesWay;
  const uint32_t share = SocketServerShare();
  // A share that shrank (a lower limit, another server started) is followed here. Overdue
  // clients are left to the pass's upkeep: a stalled request gives way first anyway.
  while (table->client_count >= share) {
    const int result = SocketGiveWay(server_fd, server_type, now_ms, "Server full");
    if (result != kRoomMade) return result;
  }
  return kRoomMade;
}

void SocketNoteFreedMemory(void) { g_memory_freed.store(true, std::memory_order_relaxed); }

void SocketReturnFreedMemory(int64_t now_ms) {
  if (!g_memory_freed.load(std::memory_order_relaxed)) return;
  int64_t last = g_last_trim_ms.load();
  if (now_ms - last < kTrimIntervalMillis || !g_last_trim_ms.compare_exchange_strong(last, now_ms)) return;
  g_memory_freed.store(false, std::memory_order_relaxed);
  malloc_trim(0);
}

}  // extern "C"
