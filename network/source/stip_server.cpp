// Image stream server: set-up and tear-down, server tables and rings of the two image server
// types, clients joining and leaving, the ring locks and the capture side's image write.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log_limit.h"
#include "stip_internal.h"

namespace pelarin {

// The one server state, zero-initialised as a static: tables, locks and lock_made are indexed by
// server type, and only the two types that StipImageServerType accepts ever fill an entry.
StipServerState g_stip;
std::shared_mutex g_stip_life;

namespace {

// Binary megabits: STIPColorBitRate turns 2 Mb/s into 2 × 1048576 = 2097152 bits per second.
constexpr double kBitsPerMegabit = 1024.0 * 1024.0;
// Turns the nanosecond lock waits into the milliseconds of the tear-down log: 1500000 ns prints as
// 1.500 ms.
constexpr double kNanosPerMilli = 1e6;

// The NORB type gets kRingSlotsNorb; every other type gets the YRD slot count, so callers pass
// only the two image types.
uint32_t SlotCountOf(unsigned type) { return type == kServerNorbImage ? kRingSlotsNorb : kRingSlotsYrd; }

// Any type outside the two gives null rather than an out-of-range index into g_stip.tables.
ServerSocketTable* TableOf(unsigned type) { return StipImageServerType(type) ? g_stip.tables[type] : nullptr; }

// These read the table pointer at each call, so after tear-down has cleared an entry they return
// null.
ServerSocketTable* NorbTable() { return g_stip.tables[kServerNorbImage]; }
ServerSocketTable* YrdTable() { return g_stip.tables[kServerYrdImage]; }

// Binds the server type at compile time, so each type gets plain function pointers that fit
// ServerProtocolOps. Analysis passes the non-zero server fd and channel 0, which makes
// STIPAnalysisPacket take the server side.
template <unsigned kType>
struct Ops {
  static int Add(int server_fd, int fd) { return STIPServerAddClient(server_fd, fd, kType); }
  static int Remove(int server_fd, int fd) { return STIPServerRemoveClient(server_fd, fd, kType); }
  static int Analysis(int server_fd, int fd, const uint8_t* data, uint32_t length) {
    return STIPAnalysisPacket(server_fd, fd, kType, data, length, 0);
  }
  static int Send(ClientSlot* slot) { return STIPServerSendProcess(slot, kType); }
  static int Show() { return STIPServerShowClient(kType); }
  static void Upkeep(int server_fd, int64_t now_ms) { StipUpkeepHeldStarts(server_fd, kType, now_ms); }
  // A client is owed its packet not yet sent whole (also when it stopped meanwhile); a streaming
  // one also any image written after the one it took last (read under the ring lock; a lock not
  // had in time owes nothing this time).
  static int Owed(const ClientSlot* slot) {
    const StipClientState* client = static_cast<const StipClientState*>(slot->protocol_data);
    if (client == nullptr) return 0;
    // A packet left part-sent is owed even after a stop, so the send pass can finish it and
    // SendOutgoing can then free the stream memory.
    if (client->sent < client->packet_length) return 1;
    if (client->state != kStipStreaming) return 0;
    // A bounded wait: a ring held too long reports nothing owed this pass instead of stalling the
    // server loop.
    if (StipLockRing(kType, kRingLockMillis) != kQeltOk) return 0;
    const ImageRing* ring = STIPServerGetServerData(kType);
    // With the ring's last_sequence at 10 and the client's at 9, one image is owed; equal numbers
    // mean the client has the newest image.
    const bool owed = ring != nullptr && ring->last_sequence > client->last_sequence;
    StipUnlockRing(kType);
    return owed ? 1 : 0;
  }
};

// Streaming clients are served; a connection that never asked for the stream is new; one that
// stopped its stream is idle.
int Standing(const ClientSlot* slot) {
  const StipClientState* client = static_cast<const StipClientState*>(slot->protocol_data);
  // A slot that has no client record yet also counts as new.
  if (client == nullptr || client->state == kStipConnected) return kClientNew;
  return client->state == kStipStreaming ? kClientStreaming : kClientIdle;
}

// Both tables share Standing and the control request size and differ only in type.
// ServerInitLocked registers them once set-up has succeeded, and ServerUnInitLocked unregisters
// them first.
const ServerProtocolOps kYrdOps = {YrdTable, Ops<kServerYrdImage>::Add, Ops<kServerYrdImage>::Remove,
                                   Ops<kServerYrdImage>::Analysis, Ops<kServerYrdImage>::Send,
                                   Ops<kServerYrdImage>::Show, kStipCtrlRequestBytes, Standing,
                                   Ops<kServerYrdImage>::Owed, Ops<kServerYrdImage>::Upkeep};
const ServerProtocolOps kNorbOps = {NorbTable, Ops<kServerNorbImage>::Add, Ops<kServerNorbImage>::Remove,
                                    Ops<kServerNorbImage>::Analysis, Ops<kServerNorbImage>::Send,
                                    Ops<kServerNorbImage>::Show, kStipCtrlRequestBytes, Standing,
                                    Ops<kServerNorbImage>::Owed, Ops<kServerNorbImage>::Upkeep};

void LogUnsupported(unsigned type) { Qeltmlog(2, "[STIP]ServerType %d is not support\n", type); }

// Clears the table's entry before taking it apart, so TableOf gives null from then on. The sockets
// are uninitialised first, then the ring is freed under its lock; a lock not had in time is logged
// and the free still goes ahead. The mutex is destroyed only after the unlock, and lock_made is
// reset so StipLockRing refuses the type afterwards.
void FreeTable(unsigned type) {
  ServerSocketTable* table = g_stip.tables[type];
  if (table == nullptr) return;
  g_stip.tables[type] = nullptr;
  SocketFDUnInit(table);
  if (g_stip.lock_made[type] && ThreadMutexLock(&g_stip.locks[type], kRingLockMillis) != kQeltOk) {
    Qeltmlog(2, "[STIP]Lock %s data failed, return code:%d\n", StipRingName(type), kQeltMutexBusy);
  }
  STIPFreeServerData(table);
  if (g_stip.lock_made[type]) {
    if (ThreadMutexUnLock(&g_stip.locks[type]) != kQeltOk) {
      Qeltmlog(2, "[STIP]UnLock %s data failed, return code:%d\n", StipRingName(type), kQeltMutexUnlock);
    }
    ThreadMutexDestory(&g_stip.locks[type]);
    g_stip.lock_made[type] = false;
  }
  free(table);
}

// Everything of the server half, under the exclusive life lock.
void LogWriteLockWaits() {
  // exchange(0) reads and resets each counter in one step, so every set-up starts its statistics
  // at zero; a run that wrote no image logs nothing.
  const uint64_t writes = g_stip.writes.exchange(0);
  const int64_t longest = g_stip.longest_lock_wait_ns.exchange(0);
  if (writes == 0) return;
  Qeltmlog(1, "[STIP] %llu images written, longest ring lock wait %.3f ms\n", static_cast<unsigned long long>(writes),
           static_cast<double>(longest) / kNanosPerMilli);
}

// A lock-free maximum: on failure compare_exchange_weak reloads `longest`, and the loop ends once
// the stored wait is at least `ns` or the store succeeds. With 2 ms stored, a 5 ms wait stores 5
// ms; a 3 ms wait that comes next sees 5 ms and stops.
void NoteLockWait(std::chrono::steady_clock::duration waited) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
  int64_t longest = g_stip.longest_lock_wait_ns.load(std::memory_order_relaxed);
  while (ns > longest && !g_stip.longest_lock_wait_ns.compare_exchange_weak(longest, ns)) {
  }
}

// Unregisters the protocol ops before freeing the tables, so the server pass no longer reaches
// them. FreeTable skips null entries, which lets ServerInitLocked use this to undo a partly built
// set-up.
void ServerUnInitLocked() {
  LogWriteLockWaits();
  ServerProtocolRegister(kServerYrdImage, nullptr);
  ServerProtocolRegister(kServerNorbImage, nullptr);
  FreeTable(kServerNorbImage);
  FreeTable(kServerYrdImage);
  g_stip.up = false;
}

// Builds the YRD type, then the NORB type. A failed allocation undoes whatever was built,
// including the first type.
int ServerInitLocked(double color_bit_rate) {
  for (unsigned type : {kServerYrdImage, kServerNorbImage}) {
    ServerSocketTable* table = static_cast<ServerSocketTable*>(malloc(sizeof(ServerSocketTable)));
    if (table == nullptr) {
      ServerUnInitLocked();
      return kQeltOutOfMemory;
    }
    SocketFDInit(table);
    table->free_data_callback = STIPFreeProtocolData;
    g_stip.tables[type] = table;
    STIPMallocServerData(table, SlotCountOf(type));
    // lock_made records whether the ring mutex exists; without it StipLockRing and StipUnlockRing
    // return kQeltMutexInvalid.
    g_stip.lock_made[type] = ThreadMutexCreate(&g_stip.locks[type], StipRingName(type)) == kQeltOk;
  }
  // An invalid or out-of-range Mb/s value becomes 0, which leaves each client's encoder at its
  // default rate.
  g_stip.color_bit_rate = STIPColorBitRate(color_bit_rate);
  Qeltmlog(0, "STIPInit(mode=%d), mpp encoder, rgb image bit rate:%lf Mb/s\n", kStipServerMode, color_bit_rate);
  // Each streaming client gets its own encoder later; one is made here so that a media library
  // that cannot encode fails the start as a whole.
  StipEncoder* probe = nullptr;
  if (STIPInitEncode(kStipEncoderCoding, kStipColorWidth, kStipColorHeight, kStipColorFps, kStipColorGop,
                     g_stip.color_bit_rate, &probe) != kQeltOk) {
    Qeltmlog(2, "<---> STIPInit(mode=%d), STIPInitEncode color image failed\n", kStipServerMode);
    ServerUnInitLocked();
    return kQeltOutOfMemory;
  }
  STIPDeinitEncode(&probe);
  // `up` is set and the ops are registered only after the probe encoder has worked, so a failed
  // set-up never accepts clients or writes.
  g_stip.up = true;
  ServerProtocolRegister(kServerYrdImage, &kYrdOps);
  ServerProtocolRegister(kServerNorbImage, &kNorbOps);
  return kQeltOk;
}

}  // namespace

// A type with no ring counts as under its cap.
bool StipPortStreamsToItsCap(unsigned type) {
  const ImageRing* ring = STIPServerGetServerData(type);
  return ring != nullptr && ring->reader_count >= kStipMaxClientsPerPort;
}

bool StipImageServerType(unsigned type) { return type == kServerYrdImage || type == kServerNorbImage; }

// Every type other than NORB is named YRD, which holds only in logs for the two image types.
const char* StipRingName(unsigned type) { return type == kServerNorbImage ? "NORB" : "YRD"; }

// The ring mutex, taken as every lock of the library is, with the same bounded wait.
int StipLockRing(unsigned type, int timeout_ms) {
  // Refuses types outside the two and a mutex that was never made, so callers can pair each lock
  // with an unlock without checking the type.
  if (!StipImageServerType(type) || !g_stip.lock_made[type]) return kQeltMutexInvalid;
  return ThreadMutexLock(&g_stip.locks[type], timeout_ms);
}

int StipUnlockRing(unsigned type) {
  if (!StipImageServerType(type) || !g_stip.lock_made[type]) return kQeltMutexInvalid;
  return ThreadMutexUnLock(&g_stip.locks[type]);
}

}  // namespace pelarin

using namespace pelarin;

extern "C" {

// NaN, infinities, zero and negative rates give 0, and so does a result at or above UINT32_MAX.
// For example, 1.5 Mb/s gives 1572864 bits per second.
uint32_t STIPColorBitRate(double mbps) {
  if (!std::isfinite(mbps) || mbps <= 0.0) return 0;
  const double bits = mbps * kBitsPerMegabit;
  if (bits >= static_cast<double>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(bits);
}

// Server set-up runs under the exclusive life lock. A repeated call while the server is up returns
// kQeltOk without rebuilding anything, and an unknown mode only resets the receive functions.
int STIPInit(int mode, double color_bit_rate) {
  STIPRecvImageFuncInit();
  if (mode == kStipServerMode) {
    std::unique_lock<std::shared_mutex> life(g_stip_life);
    if (g_stip.up) return kQeltOk;
    return ServerInitLocked(color_bit_rate);
  }
  if (mode == kStipClientMode) return StipClientInit();
  return kQeltOk;
}

int STIPUnInit(void) {
  // This runs before the exclusive lock is taken because STIPCloseAllSession takes the shared life
  // lock itself, and std::shared_mutex cannot be held both ways by one thread.
  STIPCloseAllSession();
  {
    std::unique_lock<std::shared_mutex> life(g_stip_life);
    ServerUnInitLocked();
  }
  StipClientUnInit();
  STIPRecvImageFuncInit();
  return kQeltOk;
}

// The listening socket is made before the shared life lock is taken and is closed on every later
// failure. A server that is not up has no table, so the call fails with kQeltNoServerSocket.
int STIPServerCreateSession(const char* ip, unsigned port, unsigned server_type) {
  if (ip == nullptr) return kQeltNullArgument;
  if (!StipImageServerType(server_type)) {
    LogUnsupported(server_type);
    return kQeltUnknownServerType;
  }
  int fd = -1;
  int rc = TCPServerInit(ip, port, &fd, kServerFlagKeepAlive);
  if (rc != kQeltOk) {
    Qeltmlog(2, "[STIP]Create session failed, server init failed,ServerIP %s, port %d, return code %d\n", ip, port, rc);
    return rc;
  }
  std::shared_lock<std::shared_mutex> life(g_stip_life);
  ServerSocketTable* table = TableOf(server_type);
  if (table == nullptr) {
    Qeltmlog(2, "[STIP]Create session failed, get socket fd info,ServerIP %s, port %d\n", ip, port);
    CloseSocket(fd);
    return kQeltNoServerSocket;
  }
  rc = AddServerSocket(table, fd, port);
  if (rc != kQeltOk) {
    Qeltmlog(2, "[STIP]Create session failed,add server port failed,ServerIP %s, port %d, return code %d\n", ip, port,
             rc);
    CloseSocket(fd);
  }
  return rc;
}

int STIPServerAddClient(int server_fd, int client_fd, unsigned server_type) {
  if (!StipImageServerType(server_type)) {
    LogUnsupported(server_type);
    return kQeltUnknownServerType;
  }
  ServerSocketTable* table = TableOf(server_type);
  if (table == nullptr) return kQeltNoServerSocket;
  // Only the listening socket recorded in the table may add clients of this type.
  if (table->server_fd != server_fd) {
    Qeltmlog(2,
             "[STIP]STIP server Create session failed, server socket is not the same,old server fd:%d, new server fd "
             "%d\n",
             table->server_fd, server_fd);
    return kQeltNoServerSocket;
  }
  ClientSlot* slot = AddClientSocket(table, client_fd);
  if (slot == nullptr) {
    QELTM_LOG_LIMITED(2, "[STIP]STIP server add client failed\n");
    return kQeltClientFailed;
  }
  // A slot that already has a record is a client already known; it keeps its state and gets no
  // second record.
  if (slot->protocol_data != nullptr) {
    QELTM_LOG_LIMITED(0, "[STIP]Client exist\n");
    return kQeltOk;
  }
  StipClientState* client = static_cast<StipClientState*>(calloc(1, sizeof(StipClientState)));
  // The slot is dropped again, so no client stays without a record.
  if (client == nullptr) {
    RemoveClientSocket(table, client_fd);
    return kQeltOutOfMemory;
  }
  slot->protocol_data = client;
  QELTM_LOG_LIMITED(0, "[STIP]STIP server, receive a new client, client socket fd %d\n", client_fd);
  return kQeltOk;
}

int STIPServerRemoveClient(int server_fd, int client_fd, unsigned server_type) {
  ServerSocketTable* table = TableOf(server_type);
  ClientSlot* slot = SocketGetClientFDInfo(table, client_fd);
  if (slot == nullptr) return kQeltClientFailed;
  StipClientState* client = static_cast<StipClientState*>(slot->protocol_data);
  // Only a streaming client counts as a ring reader, so only its removal lowers the count. The
  // removal waits as long as it takes for the lock, and the unlock happens only if the lock was
  // had.
  if (client != nullptr && client->state == kStipStreaming) {
    const int lock = StipLockRing(server_type, kMutexWaitForever);
    STIPRingRemoveReader(static_cast<ImageRing*>(table->server_data));
    if (lock == kQeltOk) StipUnlockRing(server_type);
  }
  // The record is freed before the slot goes, while the slot can still be found.
  STIPFreeProtocolData(slot);
  const int rc = RemoveClientSocket(table, client_fd);
  QELTM_LOG_LIMITED(0, "[STIP]STIP server remove client, server socket fd: %d, client socket fd: %d, return code: %d\n",
                    server_fd, client_fd, rc);
  CloseSocket(client_fd);
  // A client's encoder and buffers are megabytes: the server pass hands the freed pages back to
  // the system (SocketReturnFreedMemory) so the resident size comes down once clients leave.
  SocketNoteFreedMemory();
  return rc;
}

void STIPFreeProtocolData(ClientSlot* slot) {
  if (slot == nullptr || slot->protocol_data == nullptr) return;
  StipClientState* client = static_cast<StipClientState*>(slot->protocol_data);
  StipClientRelease(client);
  free(client);
  slot->protocol_data = nullptr;  // the slot never points at a freed record
}

// The server fd is ignored; the client is found by its fd in the type's table.
StipClientState* STIPServerGetClientData(int /*server_fd*/, int client_fd, unsigned server_type) {
  ClientSlot* slot = SocketGetClientFDInfo(TableOf(server_type), client_fd);
  if (slot == nullptr || slot->protocol_data == nullptr) {
    Qeltmlog(2, "[STIP]Client no exist\n");
    return nullptr;
  }
  return static_cast<StipClientState*>(slot->protocol_data);
}

ImageRing* STIPServerGetServerData(unsigned server_type) {
  ServerSocketTable* table = TableOf(server_type);
  return table == nullptr ? nullptr : static_cast<ImageRing*>(table->server_data);
}

int STIPServerGetSocketFD(unsigned server_type) { return SocketGetServerSocketFD(TableOf(server_type)); }

int STIPServerGetMaxSocketFD(unsigned server_type, int* fd) {
  ServerSocketTable* table = TableOf(server_type);
  return table == nullptr ? kQeltNoServerSocket : GetMaxFdByServerSocket(table, fd);
}

int STIPServeretFdSet(unsigned server_type, fd_set* read_set, fd_set* write_set) {
  ServerSocketTable* table = TableOf(server_type);
  return table == nullptr ? kQeltNoServerSocket : GetFdSetByServerSocket(table, read_set, write_set);
}

int STIPServerShowClient(unsigned server_type) {
  ServerSocketTable* table = TableOf(server_type);
  return table == nullptr ? kQeltNoServerSocket : ShowClientUseSocket(table);
}

int STIPServerCloseSession(unsigned server_type) {
  ServerSocketTable* table = TableOf(server_type);
  if (table == nullptr) return kQeltNoServerSocket;
  ImageRing* ring = static_cast<ImageRing*>(table->server_data);
  if (ring != nullptr) {
    const int lock = StipLockRing(server_type, kMutexWaitForever);
    // Zeroed under the ring lock before the server socket and its clients go, so the count starts
    // from zero when clients join again.
    ring->reader_count = 0;  // every client goes with the server socket
    if (lock == kQeltOk) StipUnlockRing(server_type);
  }
  return RemoveServerSocket(table);
}

// The C entry points use the same bounded wait as the send pass.
int STIPServerLockNORBData(void) { return StipLockRing(kServerNorbImage, kRingLockMillis); }
int STIPServerUnlockNORBData(void) { return StipUnlockRing(kServerNorbImage); }
int STIPServerLockYRDData(void) { return StipLockRing(kServerYrdImage, kRingLockMillis); }
int STIPServerUnlockYRDData(void) { return StipUnlockRing(kServerYrdImage); }

int STIPServerWriteImage(const ImagePara* header, const void* data, unsigned size) {
  if (header == nullptr || (data == nullptr && size > 0)) return kQeltNullArgument;
  // Image types other than colour and disparity are ignored and still report success.
  if (header->image_type != kStipImageTypeColor && header->image_type != kStipImageTypeDisparity) return kQeltOk;
  // Never waits for set-up or tear-down: a write racing them is refused like one after them.
  std::shared_lock<std::shared_mutex> life(g_stip_life, std::try_to_lock);
  // try_to_lock fails while set-up or tear-down holds the exclusive lock; that case and a server
  // that is down both return kQeltRingEmpty.
  if (!life.owns_lock() || !g_stip.up) return kQeltRingEmpty;
  // The NORB ring first, then the YRD ring; never both locks at once.
  for (unsigned type : {kServerNorbImage, kServerYrdImage}) {
    const auto asked = std::chrono::steady_clock::now();
    const int lock = StipLockRing(type, kRingLockMillis);
    // The wait is recorded even when the lock fails. A failed NORB lock returns before the YRD
    // ring is written, and that image is not counted.
    NoteLockWait(std::chrono::steady_clock::now() - asked);
    if (lock != kQeltOk) {
      Qeltmlog(2, "[STIP]Lock %s data failed, return code:%d\n", StipRingName(type), lock);
      return lock;
    }
    const int rc = STIPWriteServerData(g_stip.tables[type], header, data, size);
    // Only a NORB write failure is logged; after a failed write the ring is still unlocked and the
    // loop goes on to the next ring.
    if (rc != kQeltOk && type == kServerNorbImage) {
      Qeltmlog(2, "[STIP]NORB write image buffer failed, return code: %d\n", rc);
    }
    const int unlock = StipUnlockRing(type);
    if (unlock != kQeltOk) Qeltmlog(2, "[STIP]UnLock %s data failed, return code:%d\n", StipRingName(type), unlock);
  }
  // Counts each image that got through the locks of both rings, whatever the ring writes returned.
  g_stip.writes.fetch_add(1, std::memory_order_relaxed);
  return kQeltOk;
}

int STIPCloseAllSession(void) {
  // The proxy and the client connections are closed first, without the life lock. The server
  // sessions are then closed under the shared lock, only for types that have a table.
  STIPProxyUnInit();
  StipClientCloseAll();
  std::shared_lock<std::shared_mutex> life(g_stip_life);
  for (unsigned type : {kServerYrdImage, kServerNorbImage}) {
    if (g_stip.tables[type] != nullptr) STIPServerCloseSession(type);
  }
  return kQeltOk;
}

}  // extern "C"
