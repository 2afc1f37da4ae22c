// The server receive step: each readable client's bytes are gathered in its slot's buffer and
// cut into packets by the packet head and the element's declared length, so a request reaches
// its protocol whole however TCP splits or joins it, and the requests of one connection are
// handled in the order they were sent. A pass hands on a bounded amount of work, shared fairly
// between the connections that have whole requests: what is left waits in its buffer for the next
// passes.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <vector>

#include "log_limit.h"
#include "pelarin/packet.h"
#include "pelarin/socket.h"
#include "receive_backlog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPacketFrameBytes = kPacketHeadBytes + kElementHeadBytes;
// The receive buffer of a protocol whose packets are small: room for about a hundred of them.
constexpr uint32_t kSmallPacketsReceiveBytes = 4096;
// The least work a turn counts, so that turns that take no measurable time still take turns.
constexpr int64_t kLeastWorkNanos = 1000;

// Per server type: the last receive step left whole packets in a client's buffer.
std::atomic<bool> g_backlog[kLastServerType + 1];

enum class Frame { kNeedMore, kComplete, kNever };

// What the bytes at `data` open: a whole packet of *length bytes, the start of one, or bytes
// that can never begin a valid packet of at most `max_packet` bytes.
Frame FramePacket(const uint8_t* data, uint32_t have, uint32_t max_packet, uint32_t* length) {
  const uint32_t head = have < kPacketHeadBytes ? have : kPacketHeadBytes;
  if (memcmp(data, kDefaultPacketHead, head) != 0) return Frame::kNever;
  if (have > kPacketHeadBytes && data[kPacketHeadBytes] >= kFirstInvalidElementType) return Frame::kNever;
  if (have < kPacketFrameBytes) return Frame::kNeedMore;
  uint32_t value_length = 0;
  GetUint32Value(data + kPacketHeadBytes + 1, &value_length);
  const uint64_t total = uint64_t{kPacketFrameBytes} + value_length;
  if (total > max_packet) return Frame::kNever;
  if (have < total) return Frame::kNeedMore;
  *length = static_cast<uint32_t>(total);
  return Frame::kComplete;
}

// Offset of the first byte after the start that could begin a packet head (`have` when none).
uint32_t NextHeadStart(const uint8_t* data, uint32_t have) {
  for (uint32_t p = 1; p < have; ++p) {
    const uint32_t n = have - p < kPacketHeadBytes ? have - p : kPacketHeadBytes;
    if (memcmp(data + p, kDefaultPacketHead, n) == 0) return p;
  }
  return have;
}

bool StillHeld(const ClientSlot& slot, int fd) { return slot.state == 1 && slot.fd == fd && slot.buffer != nullptr; }

uint32_t MaxPacket(const ServerProtocolOps* ops, const ClientSlot& slot) {
  return ops->max_packet_bytes != 0 && ops->max_packet_bytes < slot.buffer_capacity ? ops->max_packet_bytes
                                                                                    : slot.buffer_capacity;
}

// What the bytes at `offset` of the slot's buffer open (see FramePacket).
Frame FrameAt(const ServerProtocolOps* ops, const ClientSlot& slot, uint32_t offset, uint32_t* length) {
  if (slot.buffer == nullptr || offset >= slot.used_length) return Frame::kNeedMore;
  return FramePacket(slot.buffer + offset, slot.used_length - offset, MaxPacket(ops, slot), length);
}

// True when the bytes not yet handed on open with something to hand on: a whole packet, or bytes
// to drop.
bool HasWork(const ServerProtocolOps* ops, const ClientSlot& slot) {
  uint32_t length = 0;
  return FrameAt(ops, slot, slot.read_offset, &length) != Frame::kNeedMore;
}

// A connection with bytes to handle in this pass: where its bytes not yet handed on began at the
// pass's start, and where they begin now.
struct Held {
  uint32_t index;
  int fd;
  uint32_t start;
  uint32_t offset;
  bool bad_run_reported;
};

// A connection's turn in the pass: the lowest tag first; on a tie the connection with fewer bytes
// waiting (a newcomer's request before a burst that started at the same time).
struct Turn {
  int64_t tag;
  uint32_t waiting;
  uint32_t held;
  bool operator<(const Turn& other) const {  // std::priority_queue keeps the largest on top
    return tag != other.tag ? tag > other.tag : waiting > other.waiting;
  }
};

// Per server type: the tag of the packet handed on last, the server's virtual time. A connection
// that gets work after a quiet spell starts from it, so it neither waits behind the bursts of others
// nor brings credit from the time it asked for nothing.
int64_t g_virtual_ns[kLastServerType + 1];

// Hands the held connection's next packet to the protocol, or drops the bytes up to the next
// possible head when they can never be valid (the protocol writing its one line for a run of them).
// False when the protocol removed the client.
bool HandOnOne(int server_fd, const ServerProtocolOps* ops, ClientSlot& slot, Held& held, int64_t now_ms) {
  uint8_t* at = slot.buffer + held.offset;
  const uint32_t have = slot.used_length - held.offset;
  uint32_t length = 0;
  if (FramePacket(at, have, MaxPacket(ops, slot), &length) == Frame::kNever) {
    if (!held.bad_run_reported && ops->analysis != nullptr) ops->analysis(server_fd, held.fd, at, have);
    if (!StillHeld(slot, held.fd)) return false;
    held.bad_run_reported = true;
    held.offset += NextHeadStart(at, have);
    return true;
  }
  held.bad_run_reported = false;
  SocketNoteRequest(&slot, now_ms);
  if (ops->analysis != nullptr) ops->analysis(server_fd, held.fd, at, length);
  if (!StillHeld(slot, held.fd)) return false;
  held.offset += length;
  return true;
}

// Serves the whole packets of the held connections for the pass's budget of work (one packet at
// least), fairly: each turn goes to the connection whose tag is lowest, and the work a packet took
// raises its connection's tag, so a connection's turns come as often as those of any other that has
// work, whatever each has queued, and a newcomer's request goes before the bursts already waiting.
// A connection's packets are handed on in the order they came. True when whole packets are left.
bool ServeFairly(int server_fd, uint32_t server_type, const ServerProtocolOps* ops, ServerSocketTable* table,
                 std::vector<Held>& held, int64_t now_ms) {
  int64_t& virtual_ns = g_virtual_ns[server_type];
  std::priority_queue<Turn> turns;
  uint32_t length = 0;
  for (uint32_t i = 0; i < held.size(); ++i) {
    ClientSlot& slot = table->slots[held[i].index];
    if (FrameAt(ops, slot, held[i].offset, &length) == Frame::kNeedMore) continue;
    slot.work_tag_ns = std::max(slot.work_tag_ns, virtual_ns);
    turns.push({slot.work_tag_ns, slot.used_length - held[i].offset, i});
  }
  const Clock::time_point start = Clock::now();
  bool served = false;
  int64_t last_end_ns = virtual_ns;
  while (!turns.empty()) {
    if (served && Clock::now() - start >= pelarin::kPassWorkBudget) return true;
    const Turn turn = turns.top();
    turns.pop();
    Held& h = held[turn.held];
    ClientSlot& slot = table->slots[h.index];
    if (!StillHeld(slot, h.fd)) continue;  // a request of another connection removed it
    const Clock::time_point began = Clock::now();
    const bool kept = HandOnOne(server_fd, ops, slot, h, now_ms);
    const int64_t cost = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count();
    served = true;
    virtual_ns = turn.tag;
    if (!kept) continue;
    slot.work_tag_ns = turn.tag + std::max(cost, kLeastWorkNanos);
    last_end_ns = std::max(last_end_ns, slot.work_tag_ns);
    if (FrameAt(ops, slot, h.offset, &length) != Frame::kNeedMore) {
      turns.push({slot.work_tag_ns, slot.used_length - h.offset, turn.held});
    }
  }
  // Every packet was handed on: the server was busy until the last one ended, and a connection
  // whose work is over carries no debt beyond it into the next busy spell.
  virtual_ns = last_end_ns;
  return false;
}

// The receive buffer of a protocol's clients: a protocol whose packets are small (the image and
// object streams take only control requests of a few dozen bytes) needs room for a batch of them,
// not for the largest request of the control protocol; what does not fit waits in the kernel.
uint32_t ReceiveBufferBytes(const ServerProtocolOps* ops) {
  if (ops->max_packet_bytes == 0 || ops->max_packet_bytes >= kClientReceiveBufferBytes) return kClientReceiveBufferBytes;
  return std::max(kSmallPacketsReceiveBytes, ops->max_packet_bytes);
}

// A slot holds its receive buffer only while bytes wait in it: taken for a receive, given back
// once every byte was handed on. So the thousands of quiet connections a server may hold cost no
// buffer, and only the pages a receive writes are ever touched (no zeroing).
bool TakeReceiveBuffer(const ServerProtocolOps* ops, ClientSlot& slot) {
  if (slot.buffer != nullptr) return true;
  const uint32_t bytes = ReceiveBufferBytes(ops);
  slot.buffer = static_cast<uint8_t*>(malloc(bytes));
  slot.buffer_capacity = slot.buffer != nullptr ? bytes : 0;
  return slot.buffer != nullptr;
}

void GiveBackEmptyReceiveBuffer(ClientSlot& slot) {
  if (slot.buffer == nullptr || slot.used_length != 0) return;
  free(slot.buffer);
  slot.buffer = nullptr;
  slot.buffer_capacity = 0;
}

// Notes how far a held connection's bytes were handed on (an empty buffer is given back) and what
// waits: nothing, whole packets that wait for the server, or a packet begun and not whole, which
// waits for the peer (dated from the receive that began it). So the upkeep reads the connection's
// state from the slot (busy, and for how long with a request under way) and never the buffer.
void KeepTheRest(const ServerProtocolOps* ops, ClientSlot& slot, const Held& held, int64_t now_ms) {
  slot.read_offset = held.offset;
  if (slot.read_offset == slot.used_length) slot.read_offset = slot.used_length = 0;
  if (slot.used_length == 0) {
    slot.partial_since_ms = slot.busy_since_ms = slot.under_way_since_ms = 0;
    GiveBackEmptyReceiveBuffer(slot);
    return;
  }
  if (slot.busy_since_ms == 0) slot.busy_since_ms = now_ms;
  if (HasWork(ops, slot)) {
    slot.partial_since_ms = 0;
    return;
  }
  if (held.offset > held.start || slot.partial_since_ms == 0) slot.partial_since_ms = now_ms;
  if (slot.under_way_since_ms == 0) slot.under_way_since_ms = slot.partial_since_ms;
}

// Moves the bytes not yet handed on to the front of the buffer, when that frees at least half of
// it (so each byte is moved at most once on average), or when a packet begun there needs the room
// to be received whole.
void MakeReceiveRoom(ClientSlot& slot, bool waiting) {
  const bool full = slot.used_length == slot.buffer_capacity;
  if (slot.read_offset == 0 || (slot.read_offset < slot.buffer_capacity / 2 && !(full && !waiting))) return;
  memmove(slot.buffer, slot.buffer + slot.read_offset, slot.used_length - slot.read_offset);
  slot.used_length -= slot.read_offset;
  slot.read_offset = 0;
}

// One receive into the free part of the slot's buffer: the bytes read, 0 when the peer has ended
// or the socket failed, -1 when nothing came now or the buffer is full of packets that wait.
ssize_t ReceiveInto(const ServerProtocolOps* ops, ClientSlot& slot, bool waiting) {
  if (!TakeReceiveBuffer(ops, slot)) return 0;  // out of memory: nothing can be read, and the client goes
  MakeReceiveRoom(slot, waiting);
  const uint32_t room = slot.buffer_capacity - slot.used_length;
  if (room == 0) return waiting ? -1 : 0;
  const ssize_t n = recv(slot.fd, slot.buffer + slot.used_length, room, 0);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? -1 : 0;
  return n;
}

}  // namespace

namespace pelarin {

bool ServerBacklogWaiting(uint32_t server_type) {
  return server_type <= kLastServerType && g_backlog[server_type].load(std::memory_order_relaxed);
}

}  // namespace pelarin

extern "C" {

// One receive per readable client into the free part of its buffer, then the pass's budget of
// work over the whole packets held (those left by earlier passes too, whether or not the socket is
// readable now), served fairly between the connections. A client whose receive ends (0) or fails
// is removed, once the packets it sent before it ended are served. Every client the poll watched
// is marked heard, readable or not.
int RecvProcess(int server_fd, uint32_t server_type, ServerPollSet* ready) {
  ServerSocketTable* table = GetServerSocketInfo(server_type);
  const ServerProtocolOps* ops = ServerProtocolFind(server_type);
  if (server_type <= kLastServerType) g_backlog[server_type].store(false, std::memory_order_relaxed);
  if (table == nullptr || ops == nullptr || ready == nullptr || server_type > kLastServerType) return kQeltOk;
  const int64_t now_ms = pelarin::SteadyMillis();
  static thread_local std::vector<Held> held;  // each server type has its own thread
  held.clear();
  uint32_t index = table->first_used;
  while (index != kNoSlot) {
    ClientSlot& slot = table->slots[index];
    const uint32_t next = slot.next;
    pollfd* entry = ServerPollSetEntry(ready, index);
    if (entry != nullptr && entry->fd == slot.fd) slot.unheard = 0;  // its bytes, if any, are read now
    const bool readable =
        entry != nullptr && entry->fd == slot.fd && (entry->revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    const bool waiting = HasWork(ops, slot);
    const ssize_t n = readable ? ReceiveInto(ops, slot, waiting) : -1;
    if (n == 0 && waiting && slot.ended_ms == 0) slot.ended_ms = now_ms;  // its requests are still answered
    if (n == 0 && !waiting) {
      const int fd = slot.fd;
      ops->remove_client(server_fd, fd);
      entry->revents = 0;
      QELTM_LOG_LIMITED(0, "[Receive_packet]Close socket, server fd %d,client socket fd: %d, socket client num : %d\n",
                        server_fd, fd, table->client_count);
      index = next;
      continue;
    }
    if (n > 0) {
      QELTM_LOG_LIMITED(0, "[Receive_packet]Buffer length %d, UseBufferLength %d, SocketBufferSize %d\n",
                        static_cast<int>(n), slot.used_length, slot.buffer_capacity);
      slot.used_length += static_cast<uint32_t>(n);
    }
    if (n > 0 || waiting) {
      held.push_back({index, slot.fd, slot.read_offset, slot.read_offset, false});
    } else {
      GiveBackEmptyReceiveBuffer(slot);  // taken for a receive that found nothing
    }
    index = next;
  }
  const bool left = ServeFairly(server_fd, server_type, ops, table, held, now_ms);
  for (const Held& h : held) {
    ClientSlot& slot = table->slots[h.index];
    if (StillHeld(slot, h.fd)) KeepTheRest(ops, slot, h, now_ms);
  }
  g_backlog[server_type].store(left, std::memory_order_relaxed);
  return kQeltOk;
}

}  // extern "C"
