// Server socket tables: the slots of one server's accepted clients on a free and a used chain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log_limit.h"
#include "pelarin/socket.h"

namespace {

constexpr int kNoSocket = 0;

// Links every slot into one free chain 0, 1, …, last and empties the used chain. Example: with 4
// slots, slot 2 gets prev 1 and next 3, and slot 3 gets next kNoSlot.
void BuildChains(ServerSocketTable* table) {
  for (uint32_t i = 0; i < kMaxClientsPerServer; ++i) {
    ClientSlot& slot = table->slots[i];
    slot.prev = i == 0 ? kNoSlot : i - 1;
    slot.next = i + 1 == kMaxClientsPerServer ? kNoSlot : i + 1;
  }
  table->first_free = 0;
  table->last_free = kMaxClientsPerServer - 1;
  table->first_used = kNoSlot;
  table->last_used = kNoSlot;
}

// Puts the slot at the tail of the free chain, so a freed slot is taken again only after the slots
// that have been free longer.
void AppendToFreeChain(ServerSocketTable* table, uint32_t index) {
  ClientSlot& slot = table->slots[index];
  slot.next = kNoSlot;
  slot.prev = table->last_free;
  if (table->last_free == kNoSlot) {
    table->first_free = index;
  } else {
    table->slots[table->last_free].next = index;
  }
  table->last_free = index;
}

// With close_socket, an accepted client (state 1) has its fd closed, the callback run and
// protocol_data freed. The buffer is freed in every case. Resetting the slot also clears prev and
// next, so the chains have to be rebuilt afterwards.
void ReleaseSlot(ServerSocketTable* table, ClientSlot& slot, bool close_socket) {
  if (close_socket && slot.state == 1) {
    close(slot.fd);
    if (table->free_data_callback != nullptr) table->free_data_callback(&slot);
    free(slot.protocol_data);
  }
  free(slot.buffer);
  slot = ClientSlot{};
}

}  // namespace

extern "C" {

uint32_t SocketPeerAddress(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  // Returns the peer's IPv4 address in network byte order, or 0 when it cannot be read or is not
  // IPv4. All such peers count as the same address 0.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) return 0;
  return peer.sin_addr.s_addr;
}

int SocketFDInit(ServerSocketTable* table) {
  if (table == nullptr) return kQeltNullArgument;
  // Zeroing the table leaves in_use and server_fd at 0 before the chains are built.
  memset(table, 0, sizeof *table);
  BuildChains(table);
  return kQeltOk;
}

int AddServerSocket(ServerSocketTable* table, int server_fd, uint32_t port) {
  if (table == nullptr) return kQeltNullArgument;
  // Adding the same server and port again changes nothing. A different server first releases every
  // client and closes the old server socket.
  if (table->in_use == 1) {
    if (table->server_fd == server_fd && table->port == port) return kQeltOk;
    ClientSocketFDInit(table, 1);
  }
  table->server_fd = server_fd;
  table->max_fd = server_fd;
  table->in_use = 1;
  table->port = port;
  table->client_count = 0;
  SocketNoteServerRunning(1);
  return kQeltOk;
}

ClientSlot* AddClientSocket(ServerSocketTable* table, int fd) {
  // Returns null when every slot is taken, and the fd is not recorded then.
  if (table == nullptr || table->first_free == kNoSlot) return nullptr;
  // Takes the head of the free chain and appends it to the tail of the used chain, so the used
  // chain lists clients in accept order.
  const uint32_t index = table->first_free;
  ClientSlot& slot = table->slots[index];
  table->first_free = slot.next;
  if (table->first_free == kNoSlot) {
    table->last_free = kNoSlot;
  } else {
    table->slots[table->first_free].prev = kNoSlot;
  }
  slot.fd = fd;
  slot.state = 1;
  slot.next = kNoSlot;
  slot.prev = table->last_used;
  if (table->last_used == kNoSlot) {
    table->first_used = index;
  } else {
    table->slots[table->last_used].next = index;
  }
  table->last_used = index;
  // max_fd only grows here and removals never lower it, so it is an upper bound rather than the
  // current highest fd.
  if (fd > table->max_fd) table->max_fd = fd;
  ++table->client_count;
  // The receive buffer is taken when bytes arrive (socket_receive.cpp): a quiet connection holds none.
  slot.buffer = nullptr;
  slot.buffer_capacity = 0;
  slot.used_length = 0;
  slot.read_offset = 0;
  slot.accepted_ms = pelarin::SteadyMillis();
  slot.last_request_ms = slot.accepted_ms;
  slot.unheard = 1;
  // Looked up once at accept, and 0 if getpeername fails.
  slot.peer_address = SocketPeerAddress(fd);
  return &slot;
}

// Unlinks the slot through its prev and next, frees its buffer and puts it on the free tail. The
// fd is not closed here.
int RemoveClientSocket(ServerSocketTable* table, int fd) {
  if (table == nullptr) return kQeltNoServerSocket;
  const uint32_t index = SearchSocketIndex(table, fd);
  // An empty table, or an fd missing from the used chain, gives kQeltClientFailed and leaves
  // everything unchanged.
  if (table->client_count == 0 || index == kNoSlot) return kQeltClientFailed;
  ClientSlot& slot = table->slots[index];
  if (slot.prev == kNoSlot) {
    table->first_used = slot.next;
  } else {
    table->slots[slot.prev].next = slot.next;
  }
  if (slot.next == kNoSlot) {
    table->last_used = slot.prev;
  } else {
    table->slots[slot.next].prev = slot.prev;
  }
  // The protocol's remove function takes protocol_data before this and frees it.
  free(slot.buffer);
  slot = ClientSlot{};
  AppendToFreeChain(table, index);
  --table->client_count;
  // Flags freed memory so that SocketReturnFreedMemory can trim the heap later.
  SocketNoteFreedMemory();
  return kQeltOk;
}

// Releases all slots, free or used, then rebuilds the chains. With close_sockets it also closes
// the client fds and the server fd. Either way the table ends up unused.
int ClientSocketFDInit(ServerSocketTable* table, int close_sockets) {
  if (table == nullptr) return kQeltNullArgument;
  for (ClientSlot& slot : table->slots) ReleaseSlot(table, slot, close_sockets != 0);
  BuildChains(table);
  SocketNoteFreedMemory();
  if (close_sockets != 0 && table->in_use == 1 && table->server_fd != kNoSocket) close(table->server_fd);
  // Reports the server stopped only if one was recorded, pairing with the
  // SocketNoteServerRunning(1) call in AddServerSocket.
  if (table->in_use == 1) SocketNoteServerRunning(0);
  table->server_fd = kNoSocket;
  table->max_fd = 0;
  table->in_use = 0;
  table->port = 0;
  table->client_count = 0;
  return kQeltOk;
}

int RemoveServerSocket(ServerSocketTable* table) {
  if (table == nullptr) return kQeltNullArgument;
  return ClientSocketFDInit(table, 1);
}

int SocketFDUnInit(ServerSocketTable* table) {
  if (table == nullptr) return kQeltNullArgument;
  if (table->in_use == 1) return ClientSocketFDInit(table, 1);
  return kQeltOk;
}

// Adds client fds to the given sets without clearing them first, and leaves the server fd out.
// With no clients the result is kQeltClientFailed and the sets are not touched.
int GetFdSetByServerSocket(ServerSocketTable* table, fd_set* read_set, fd_set* write_set) {
  if (table == nullptr) return kQeltNoServerSocket;
  if (table->client_count == 0) return kQeltClientFailed;
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    const int fd = table->slots[i].fd;
    // FD_SET on an fd outside 0 to FD_SETSIZE - 1 would write outside the set, so such an fd is
    // skipped and logged.
    if (fd < 0 || fd >= FD_SETSIZE) {
      Socketlog(2, "Socket fd %d does not fit a select set\n", fd);
      continue;
    }
    if (read_set != nullptr) FD_SET(fd, read_set);
    if (write_set != nullptr) FD_SET(fd, write_set);
  }
  return kQeltOk;
}

// Position 0 always holds the server fd, watched for accepts. Clients follow in used-chain order,
// and position_of_slot maps a slot index to its pollfd position. Example: a used chain of 5 then 2
// gives positions 1 and 2.
int SocketPollSetBuild(ServerSocketTable* table, ServerPollSet* set, short events) {
  if (table == nullptr || set == nullptr) return kQeltNullArgument;
  set->count = 0;
  set->fds[set->count++] = pollfd{table->server_fd, POLLIN, 0};
  for (uint32_t i = 0; i < kMaxClientsPerServer; ++i) set->position_of_slot[i] = kNoSlot;
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    set->position_of_slot[i] = static_cast<uint16_t>(set->count);
    set->fds[set->count++] = pollfd{table->slots[i].fd, events, 0};
  }
  return kQeltOk;
}

int GetMaxFdByServerSocket(ServerSocketTable* table, int* out) {
  if (table == nullptr) return kQeltNoServerSocket;
  if (out != nullptr) *out = table->max_fd;
  return kQeltOk;
}

int SocketGetServerSocketFD(ServerSocketTable* table) { return table != nullptr ? table->server_fd : 0; }

// A linear walk of the used chain, so its cost grows with the number of clients.
uint32_t SearchSocketIndex(ServerSocketTable* table, int fd) {
  if (table == nullptr) return kNoSlot;
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    if (table->slots[i].fd == fd) return i;
  }
  return kNoSlot;
}

ClientSlot* SocketGetClientFDInfo(ServerSocketTable* table, int fd) {
  const uint32_t index = SearchSocketIndex(table, fd);
  return index == kNoSlot ? nullptr : &table->slots[index];
}

int ShowClientFreeSocket(ServerSocketTable* table) {
  if (table == nullptr) return kQeltNullArgument;
  for (uint32_t i = table->first_free; i != kNoSlot; i = table->slots[i].next) {
    Socketlog(0, "Client free index %d, Pre %d, Next %d\n", i, table->slots[i].prev, table->slots[i].next);
  }
  Socketlog(0, "First free %d, Last free %d\n", table->first_free, table->last_free);
  return kQeltOk;
}

int ShowClientUseSocket(ServerSocketTable* table) {
  if (table == nullptr) return kQeltNullArgument;
  if (table->in_use != 1) return kQeltOk;
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    const ClientSlot& s = table->slots[i];
    Socketlog(0, "Client use index %d, client fd is %d, Pre %d, Next %d\n", i, s.fd, s.prev, s.next);
  }
  Socketlog(0, "Client number %d, first use %d, last use %d\n", table->client_count, table->first_used,
            table->last_used);
  return kQeltOk;
}

int SocketShowClientSummary(ServerSocketTable* table, uint32_t server_type) {
  if (table == nullptr) return kQeltNullArgument;
  if (table->in_use != 1) return kQeltOk;
  // Indexed by standing value. Only values from kClientNew to kClientStreaming are counted.
  uint32_t standing[kClientStreaming + 1] = {};
  std::unordered_map<uint32_t, uint32_t> per_address;
  for (uint32_t i = table->first_used; i != kNoSlot; i = table->slots[i].next) {
    const int s = SocketClientStanding(server_type, &table->slots[i]);
    if (s >= kClientNew && s <= kClientStreaming) ++standing[s];
    ++per_address[table->slots[i].peer_address];
  }
  // partial_sort moves the three addresses with the most connections to the front, highest count
  // first. Ties come out in no set order.
  std::vector<std::pair<uint32_t, uint32_t>> most(per_address.begin(), per_address.end());
  const size_t shown = std::min<size_t>(most.size(), 3);
  std::partial_sort(most.begin(), most.begin() + shown, most.end(),
                    [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string holders;
  for (size_t i = 0; i < shown; ++i) {
    char address[INET_ADDRSTRLEN] = {};
    const in_addr peer{most[i].first};
    inet_ntop(AF_INET, &peer, address, sizeof address);
    // The address is kept in network byte order, so it goes straight to inet_ntop and is joined as
    // " address count".
    holders += (i == 0 ? " " : ", ") + std::string(address) + " " + std::to_string(most[i].second);
  }
  Qeltmlog(0, "[Proxy]ServerType %d holds %u clients (new %u, idle %u, streaming %u) from %zu addresses, the most:%s\n",
           server_type, table->client_count, standing[kClientNew], standing[kClientIdle], standing[kClientStreaming],
           per_address.size(), holders.c_str());
  return kQeltOk;
}

int ShowServerSocket(ServerSocketTable* table) {
  if (table == nullptr) return kQeltNullArgument;
  Socketlog(0, "Socket fd %d, client free index %d\n", table->server_fd, table->first_free);
  return kQeltOk;
}

}  // extern "C"
