// Control protocol: set-up, packets, analysis of received blocks and the server side.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "log_limit.h"
#include "packet_head_log.h"
#include "pelarin/packet.h"
#include "scdp_internal.h"

namespace pelarin {

// Session list of client mode: SCDPInit allocates it once under g_scdp_client_lock,
// SCDPCloseAllSession empties it and SCDPUnInit empties and frees it, both under the same lock.
ClientSessionList* g_scdp_clients = nullptr;
std::mutex g_scdp_client_lock;

namespace {

// The server's reply buffer: used only on the control thread. Its size never changes, so the
// capacity offered to the callback is always kScdpReplyBufferBytes - 13.
uint8_t* g_server_reply = nullptr;
// Socket table of server mode, allocated once by SCDPInit and kept across later calls; while it is
// null, the server functions below return kQeltNoServerSocket or skip their work.
ServerSocketTable* g_server_table = nullptr;

// Guards the callback and its context as one pair. HandleRequest copies both under the lock and
// calls the callback outside it, so the callback may call SCDPRegisterRecvCtrlMsg without blocking
// on this non-recursive mutex.
std::mutex g_callback_lock;
RecvCtrlMsgFunc g_callback = nullptr;
void* g_callback_context = nullptr;

constexpr int kServerFlags = kServerFlagKeepAlive;

void LogHead(const uint8_t* data, uint32_t length) { LogPacketHead("[SCDP]", data, length); }

// Adapters that fit the SCDP functions to the ServerProtocolOps slots. OpsAnalysis passes no reply
// view, so an ACK element that reaches the server is accepted and ignored.
ServerSocketTable* ServerTable() { return g_server_table; }
int OpsAddClient(int server_fd, int fd) { return SCDPServerAddClient(server_fd, fd); }
int OpsRemoveClient(int, int fd) { return SCDPServerRemoveClient(fd); }
int OpsAnalysis(int, int fd, const uint8_t* data, uint32_t length) { return SCDPAnalysisPacket(fd, data, length, nullptr); }

// A request may fill the whole receive buffer; a connection is new until its first request.
const ServerProtocolOps kControlServerOps = {ServerTable, OpsAddClient, OpsRemoveClient, OpsAnalysis, nullptr,
                                             SCDPServerShowClient, 0, nullptr, nullptr, nullptr};

// A reply that could not go out whole would leave the peer a torn stream: the connection ends.
void CloseAfterTornReply(int fd) {
  // Only a client the table still holds is removed, because SCDPServerRemoveClient also closes the
  // descriptor.
  if (g_server_table == nullptr || SocketGetClientFDInfo(g_server_table, fd) == nullptr) return;
  QELTM_LOG_LIMITED(2, "[SCDP]Reply not sent whole, client socket fd %d closed\n", fd);
  SCDPServerRemoveClient(fd);
}

// Hands one request to the callback and sends its reply on the same connection.
int HandleRequest(int fd, const uint8_t* element, uint32_t remaining) {
  uint32_t consumed = 0;
  // With no destination and zero capacity, this call only sizes the element: consumed gets its
  // bytes with the element head included, and a failure means the element does not fit in
  // `remaining`.
  int rc = AnalysisPacketHandler[kElementKeyValue](element, remaining, nullptr, 0, &consumed);
  if (rc != kQeltOk) {
    QELTM_LOG_LIMITED(2, "[SCDP]Request element does not fit the %u bytes received, dropped\n", remaining);
    return rc;
  }
  const uint32_t length = consumed - kElementHeadBytes;
  // The 64-bit sum keeps length + kScdpRequestPadding from wrapping. calloc zeroes the padding
  // bytes after the payload, so the callback sees zeroed bytes past `length`.
  uint8_t* copy = static_cast<uint8_t*>(calloc(uint64_t{length} + kScdpRequestPadding, 1));
  if (copy == nullptr) return kQeltOutOfMemory;
  // The second call copies the payload into `copy`; its rc decides below whether the callback runs
  // at all.
  rc = AnalysisPacketHandler[kElementKeyValue](element, remaining, copy, length, &consumed);
  RecvCtrlMsgFunc callback;
  void* context;
  {
    std::lock_guard<std::mutex> guard(g_callback_lock);
    callback = g_callback;
    context = g_callback_context;
  }
  // The request goes to the application only when the copy succeeded, a callback is registered and
  // SCDPProtocolInit has made the reply buffer; otherwise rc is returned and nothing is sent.
  if (rc == kQeltOk && callback != nullptr && g_server_reply != nullptr) {
    // Each request starts from a zeroed buffer, so bytes from an earlier, longer reply cannot go
    // out with a shorter one.
    memset(g_server_reply, 0, kScdpReplyBufferBytes);
    // The callback writes its reply at offset kScdpReplyPayloadOffset, with the rest of the buffer
    // as capacity. It sets reply_flag to ask for a send and used_size to the bytes it wrote.
    tagACKMsgPara ack{0, g_server_reply + kScdpReplyPayloadOffset, kScdpReplyBufferBytes - kScdpReplyPayloadOffset, 0};
    callback(reinterpret_cast<const char*>(copy), static_cast<int>(length), context, &ack);
    QELTM_LOG_LIMITED(0, "[SCDP]Recv ack module %d from app\n", ack.reply_flag);
    if (ack.reply_flag == 1) {
      // used_size comes from the application, so it is checked against the offered capacity before
      // anything is sent.
      if (ack.used_size > kScdpReplyBufferBytes - kScdpReplyPayloadOffset) {
        QELTM_LOG_LIMITED(2, "[SCDP]Reply of %u bytes exceeds the reply buffer, not sent\n", ack.used_size);
      } else {
        QELTM_LOG_LIMITED(0, "[SCDP]Send requery ack, UseSize is %d\n", ack.used_size);
        // When the send fails or is partial, the copy is freed and the connection is closed. The
        // function still returns the analysis rc, not the send error.
        if (SCDPSendCtrlACKMsg(fd, g_server_reply, kScdpReplyBufferBytes, ack.used_size) != kQeltOk) {
          free(copy);
          CloseAfterTornReply(fd);
          return rc;
        }
      }
    }
  }
  free(copy);
  return rc;
}

}  // namespace

int ScdpCompose(uint8_t type, const uint8_t* payload, uint32_t length, uint8_t* buffer, uint32_t capacity,
                uint32_t* packet_length) {
  if (payload == nullptr || buffer == nullptr || packet_length == nullptr) return kQeltNullArgument;
  return PacketComposeOne(type, payload, length, buffer, capacity, packet_length);
}

}  // namespace pelarin

using namespace pelarin;

extern "C" {

// Repeat calls keep the existing reply buffer but always clear the callback, so
// SCDPRegisterRecvCtrlMsg must come after SCDPInit.
int SCDPProtocolInit(void) {
  if (g_server_reply == nullptr) {
    g_server_reply = static_cast<uint8_t*>(calloc(kScdpReplyBufferBytes, 1));
    if (g_server_reply == nullptr) return kQeltOutOfMemory;
  }
  SCDPRegisterRecvCtrlMsg(nullptr, nullptr);
  return kQeltOk;
}

// Once the buffer is null, HandleRequest no longer calls the callback.
int SCDPProtocolUnInit(void) {
  free(g_server_reply);
  g_server_reply = nullptr;
  SCDPRegisterRecvCtrlMsg(nullptr, nullptr);
  return kQeltOk;
}

// Any other mode succeeds with nothing done. Server mode sets up the table and registers the
// control ops; client mode sets up the session list.
int SCDPInit(int mode) {
  if (mode != kScdpServerMode && mode != kScdpClientMode) return kQeltOk;
  int rc = SCDPProtocolInit();
  if (rc != kQeltOk) return rc;
  if (mode == kScdpServerMode) {
    if (g_server_table == nullptr) {
      g_server_table = static_cast<ServerSocketTable*>(malloc(sizeof(ServerSocketTable)));
      if (g_server_table == nullptr) {
        // Undoes SCDPProtocolInit, which frees the reply buffer and clears the callback.
        SCDPProtocolUnInit();
        return kQeltOutOfMemory;
      }
      SocketFDInit(g_server_table);
    }
    ServerProtocolRegister(kServerControl, &kControlServerOps);
    return kQeltOk;
  }
  std::lock_guard<std::mutex> guard(g_scdp_client_lock);
  if (g_scdp_clients == nullptr) {
    g_scdp_clients = static_cast<ClientSessionList*>(malloc(sizeof(ClientSessionList)));
    if (g_scdp_clients == nullptr) {
      SCDPProtocolUnInit();
      return kQeltOutOfMemory;
    }
    SocketInitClientHead(g_scdp_clients);
  }
  return kQeltOk;
}

// Teardown order: client sessions under their lock, then the server socket and its table, then the
// reply buffer and callback.
int SCDPUnInit(void) {
  {
    std::lock_guard<std::mutex> guard(g_scdp_client_lock);
    if (g_scdp_clients != nullptr) SockeRemoveAllClientFromList(g_scdp_clients);
    free(g_scdp_clients);
    g_scdp_clients = nullptr;
  }
  if (g_server_table != nullptr) RemoveServerSocket(g_server_table);
  free(g_server_table);
  g_server_table = nullptr;
  return SCDPProtocolUnInit();
}

int SCDPRegisterRecvCtrlMsg(RecvCtrlMsgFunc callback, void* context) {
  std::lock_guard<std::mutex> guard(g_callback_lock);
  g_callback = callback;
  g_callback_context = context;
  return kQeltOk;
}

int SCDPServerCreateSession(const char* address, uint32_t port) {
  int fd = 0;
  int rc = TCPServerInit(address, port, &fd, kServerFlags);
  if (rc != kQeltOk) return rc;
  // A listening socket the table refuses is closed here, so the caller holds no descriptor on
  // failure.
  rc = AddServerSocket(g_server_table, fd, port);
  if (rc != kQeltOk) {
    Qeltmlog(2, "[SCDP]SCDP server create seesion failed, ip address:%s, port:%d\n", address != nullptr ? address : "any",
             port);
    close(fd);
  }
  return rc;
}

int SCDPServerCloseSession(void) { return RemoveServerSocket(g_server_table); }

int SCDPServerAddClient(int server_fd, int fd) {
  if (g_server_table == nullptr) {
    Qeltmlog(2, "[SCDP]SCDP get server fd failed\n");
    return kQeltNoServerSocket;
  }
  // Clients are taken only for the listener this table holds.
  if (g_server_table->server_fd != server_fd) {
    Qeltmlog(2, "[SCDP]SCDP server Create session failed, server socket is not the same,old server fd:%d, new server fd %d\n",
             g_server_table->server_fd, server_fd);
    return kQeltNoServerSocket;
  }
  if (AddClientSocket(g_server_table, fd) == nullptr) {
    QELTM_LOG_LIMITED(2, "[SCDP]SCDP server add client failed\n");
    // NewClientProcess closes the descriptor on any result other than kQeltOk, so nothing is left
    // open here.
    return kQeltServerFull;  // the only way the add fails: every slot is taken
  }
  return kQeltOk;
}

int SCDPServerRemoveClient(int fd) {
  const int rc = RemoveClientSocket(g_server_table, fd);
  QELTM_LOG_LIMITED(0, "[SCDP]SCDP server remove client, client socket fd: %d, return code: %d\n", fd, rc);
  // The descriptor is closed whatever RemoveClientSocket returns.
  close(fd);
  return rc;
}

int SCDPServerGetSocketFD(int* fd) {
  if (g_server_table == nullptr) {
    Qeltmlog(2, "[SCDP]SCDP get server fd failed\n");
    return kQeltNoServerSocket;
  }
  if (fd != nullptr) *fd = g_server_table->server_fd;
  return kQeltOk;
}

int SCDPServerGetMaxSocketFD(int* fd) {
  if (g_server_table == nullptr) {
    Qeltmlog(2, "[SCDP]SCDP get server fd failed\n");
    return kQeltNoServerSocket;
  }
  return GetMaxFdByServerSocket(g_server_table, fd);
}

int SCDPServeretFdSet(fd_set* read_set, fd_set* write_set) {
  if (g_server_table == nullptr) {
    Qeltmlog(2, "[SCDP]SCDP get socket fd set failed\n");
    return kQeltNoServerSocket;
  }
  return GetFdSetByServerSocket(g_server_table, read_set, write_set);
}

ServerSocketTable* SCDPServerGetSocketFDInfo(void) { return g_server_table; }

int SCDPServerShowClient(void) {
  ShowClientUseSocket(g_server_table);
  return kQeltOk;
}

// Ends the sessions like SCDPUnInit, but keeps the list, the table and the reply buffer, so new
// sessions can be created without SCDPInit.
int SCDPCloseAllSession(void) {
  {
    std::lock_guard<std::mutex> guard(g_scdp_client_lock);
    if (g_scdp_clients != nullptr) SockeRemoveAllClientFromList(g_scdp_clients);
  }
  if (g_server_table != nullptr) RemoveServerSocket(g_server_table);
  return kQeltOk;
}

int SCDPPackageKeyValuePacket(const uint8_t* payload, uint32_t length, uint8_t* buffer, uint32_t capacity,
                              uint32_t* packet_length) {
  return ScdpCompose(kElementKeyValue, payload, length, buffer, capacity, packet_length);
}

int SCDPPackageKeyValueACKPacket(const uint8_t* payload, uint32_t length, uint8_t* buffer, uint32_t capacity,
                                 uint32_t* packet_length) {
  return ScdpCompose(kElementKeyValueACK, payload, length, buffer, capacity, packet_length);
}

int SCDPAnalysisPacket(int fd, const uint8_t* data, uint32_t length, ScdpReplyView* reply) {
  if (data == nullptr) return kQeltNullArgument;
  int rc = CheckPacketDefaultHead(data, length, nullptr, 0, nullptr);
  if (rc != kQeltOk) {
    LogHead(data, length);
    return rc;
  }
  // A packet no longer than its head has no element type byte to read.
  if (length <= kPacketHeadBytes) return kQeltInvalid;
  const uint8_t type = data[kPacketHeadBytes];
  if (type >= kFirstInvalidElementType) return kQeltBadElementType;
  QELTM_LOG_LIMITED(0, "[SCDP]Rcv ctrl msg type 0x%x\n", type);
  const uint8_t* element = data + kPacketHeadBytes;
  const uint32_t remaining = length - kPacketHeadBytes;
  // The element pointer starts at the type byte, and `remaining` counts from there to the end of
  // the packet.
  if (type == kElementKeyValue) return HandleRequest(fd, element, remaining);
  if (type == kElementKeyValueACK) {
    // A reply sent to the server is not a request: it never touches the server's reply buffer.
    if (reply == nullptr) return kQeltOk;
    return ScdpTakeReply(element, remaining, reply);
  }
  return kQeltOk;
}

int SCDPSendCtrlACKMsg(int fd, uint8_t* buffer, uint32_t capacity, uint32_t payload_length) {
  if (buffer == nullptr) return kQeltNullArgument;
  // The 64-bit sum keeps a payload_length near UINT32_MAX from wrapping past the capacity check.
  if (uint64_t{kScdpReplyPayloadOffset} + payload_length > capacity) return kQeltBufferTooSmall;
  SetPacketHandler[kElementDefaultHead](buffer, capacity, nullptr, 0);
  // The payload already stands at offset 13: the element builder moves it onto itself.
  const uint32_t length = kPacketHeadBytes + SetPacketHandler[kElementKeyValueACK](
                                                  buffer + kPacketHeadBytes, capacity - kPacketHeadBytes,
                                                  buffer + kScdpReplyPayloadOffset, payload_length);
  uint32_t sent = 0;
  const int rc = SendPacketFragment(fd, buffer, length, &sent);
  // A partial send is turned into kQeltWouldBlock, so HandleRequest closes the connection instead
  // of leaving a torn reply in the stream.
  if (rc == kQeltOk && sent < length) {
    QELTM_LOG_LIMITED(2, "[SCDP]Reply sent only in part: %u of %u bytes\n", sent, length);
    return kQeltWouldBlock;
  }
  return rc;
}

}  // extern "C"
